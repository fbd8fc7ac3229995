#include "app/PaneMenu.h"

#include <QAction>
#include <QMenu>

#include "ui/SkinStyle.h"

namespace {
PaneMenuChooser& Chooser() {
    static PaneMenuChooser chooser;
    return chooser;
}
} // namespace

int ChooseFromPaneMenu(QWidget* owner, const PaneMenuEntries& entries, QPoint globalPoint) {
    if (entries.empty())
        return 0;
    if (Chooser())
        return Chooser()(entries);
    QMenu menu(owner);
    menu.setFont(SkinUiFont());
    for (const auto& [command, text] : entries)
        menu.addAction(text)->setData(command);
    QAction* chosen = menu.exec(globalPoint);
    return chosen ? chosen->data().toInt() : 0;
}

PaneMenuChooser SetPaneMenuChooser(PaneMenuChooser chooser) {
    PaneMenuChooser previous = std::move(Chooser());
    Chooser() = std::move(chooser);
    return previous;
}
