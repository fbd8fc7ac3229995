#pragma once
// The panes' context menus: a popup of (command, text) entries that answers the chosen command,
// or 0. Tests replace the popup with a chooser of their own (offscreen, nothing can be clicked).

#include <QPoint>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QWidget;

using PaneMenuEntries = std::vector<std::pair<int, QString>>;
using PaneMenuChooser = std::function<int(const PaneMenuEntries& entries)>;

int ChooseFromPaneMenu(QWidget* owner, const PaneMenuEntries& entries, QPoint globalPoint);
// Installs a chooser (empty: the real popup again) and returns the previous one.
PaneMenuChooser SetPaneMenuChooser(PaneMenuChooser chooser);
