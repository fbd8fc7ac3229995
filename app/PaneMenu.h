#pragma once
// The panes' context menus: a popup of entries that answers the chosen command, or 0. Tests
// replace the popup with a chooser of their own (offscreen, nothing can be clicked).

#include <QPoint>
#include <QString>

#include <functional>
#include <initializer_list>
#include <utility>
#include <optional>
#include <vector>

#include "archive/SaveView.h"

class QWidget;

struct PaneMenuEntry {
    PaneMenuEntry(int command, QString text, bool enabled = true)
        : command(command), text(std::move(text)), enabled(enabled) {}
    int command;
    QString text;
    // Shown dimmed and never chosen when false (what it needs is busy or missing).
    bool enabled;
    // The submenu it is shown in (empty: the menu itself); entries of one submenu follow each
    // other.
    QString submenu;
    // Marked as the current choice (the card's source).
    bool current = false;
    // The key that does the same in the tree, shown beside the text ("F2").
    QString key;
    bool operator==(const PaneMenuEntry&) const = default;
};
using PaneMenuEntries = std::vector<PaneMenuEntry>;
using PaneMenuChooser = std::function<int(const PaneMenuEntries& entries)>;

// The commands the window adds to the panes' own menus, for the save or game under the pointer.
// Apart from the panes' commands (100 up) and the card sources (9000 up).
namespace SaveMenu {
constexpr int kDetails = 200;
constexpr int kCopyToDatabase = 201;
constexpr int kExportToFile = 202;
constexpr int kUpload = 203;
constexpr int kCopyTitleToDatabase = 204;
constexpr int kCopyToCard = 205;
constexpr int kShowInFileManager = 206;
constexpr int kDownloadToCard = 207;
constexpr int kDownloadToDatabase = 208;
constexpr int kLast = 999;
} // namespace SaveMenu

// The "Sort by" submenu of the PC database and online panes (among the panes' own commands),
// the current order marked; `own` names the list's own order ("Rank" online), or none where
// the own order is by name.
namespace SortMenu {
constexpr int kOwn = 190, kName = 191, kDate = 192, kSize = 193;
} // namespace SortMenu
void AddSortEntries(PaneMenuEntries& entries, SaveOrder current, const QString& own = {});
// The order a sort command chooses; none for another command.
std::optional<SaveOrder> ChosenOrder(int command);
// The order as the settings keep it ("name", "date", "size"; empty for the own order), and back.
std::string SaveOrderName(SaveOrder order);
SaveOrder SaveOrderNamed(const std::string& name);

// A line parts the pane's own commands, the save commands and the window's. A disabled entry is
// never answered: a chooser that picks one gets 0. A chooser sees the entries of the submenus
// in the same list, each naming its submenu.
int ChooseFromPaneMenu(QWidget* owner, const PaneMenuEntries& entries, QPoint globalPoint);
// Shows F2 beside the pane's rename command and Delete beside its delete commands: the keys that
// do the same on the tree's selection.
void ShowTreeKeys(PaneMenuEntries& entries, int renameCommand, std::initializer_list<int> deleteCommands);
// Installs a chooser (empty: the real popup again) and returns the previous one.
PaneMenuChooser SetPaneMenuChooser(PaneMenuChooser chooser);
