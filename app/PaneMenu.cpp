#include "app/PaneMenu.h"

#include <QAction>
#include <QMenu>

#include "ui/FocusOrder.h"
#include "ui/SkinStyle.h"

namespace {
PaneMenuChooser& Chooser() {
    static PaneMenuChooser chooser;
    return chooser;
}

// 0 the pane's own commands, 1 the save commands, 2 the window's (the card sources).
int GroupOf(int command) {
    if (command < SaveMenu::kDetails)
        return 0;
    return command <= SaveMenu::kLast ? 1 : 2;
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
    for (size_t i = 0; i < entries.size(); ++i) {
        const PaneMenuEntry& entry = entries[i];
        if (i > 0 && GroupOf(entry.command) != GroupOf(entries[i - 1].command))
            menu.addSeparator();
        QAction* action = menu.addAction(entry.text);
        action->setData(entry.command);
        action->setEnabled(entry.enabled);
    }
    const FocusReturn back(owner);
    QAction* chosen = menu.exec(globalPoint);
    return chosen && chosen->isEnabled() ? chosen->data().toInt() : 0;
}

PaneMenuChooser SetPaneMenuChooser(PaneMenuChooser chooser) {
    PaneMenuChooser previous = std::move(Chooser());
    Chooser() = std::move(chooser);
    return previous;
}
