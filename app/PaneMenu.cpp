#include "app/PaneMenu.h"

#include <QAction>
#include <QMenu>

#include "ui/SkinStyle.h"

namespace {
PaneMenuChooser& Chooser() {
    static PaneMenuChooser chooser;
    return chooser;
}

bool Offered(const PaneMenuEntries& entries, int command) {
    for (const PaneMenuEntry& entry : entries)
        if (entry.command == command)
            return entry.enabled;
    return false;
}
} // namespace

int ChooseFromPaneMenu(QWidget* owner, const PaneMenuEntries& entries, QPoint globalPoint) {
    if (entries.empty())
        return 0;
    if (Chooser()) {
        const int command = Chooser()(entries);
        return Offered(entries, command) ? command : 0;
    }
    QMenu menu(owner);
    StyleSkinMenu(&menu);
    for (const PaneMenuEntry& entry : entries) {
        QAction* action = menu.addAction(entry.text);
        action->setData(entry.command);
        action->setEnabled(entry.enabled);
    }
    QAction* chosen = menu.exec(globalPoint);
    return chosen && chosen->isEnabled() ? chosen->data().toInt() : 0;
}

PaneMenuChooser SetPaneMenuChooser(PaneMenuChooser chooser) {
    PaneMenuChooser previous = std::move(Chooser());
    Chooser() = std::move(chooser);
    return previous;
}
