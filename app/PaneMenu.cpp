/*
 * Builds a pane's context menu from a flat list of entries and answers the chosen command, or 0
 * for none. A pane collects its entries, may mark keys with ShowTreeKeys and append the orders
 * with AddSortEntries, then calls ChooseFromPaneMenu and passes the answer to ChosenOrder to see
 * whether it was a sort command. The one shared state is the installed chooser, which takes the
 * popup's place while it is set.
 */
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
    // Sort commands (190 to 193) lie below 200 and so count as the pane's own; 201 gives 1 and
    // 9000 gives 2.
    if (command < SaveMenu::kDetails)
        return 0;
    return command <= SaveMenu::kLast ? 1 : 2;
}

// The first entry with the command decides. A command that is not in the list counts as not
// offered, so a chooser cannot answer one that the menu lacks.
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
    QMenu* submenu = nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PaneMenuEntry& entry = entries[i];
        // Only the entry just before is compared, so entries of one submenu must stand together; a
        // gap would open a second submenu with the same title.
        const bool newSubmenu = !entry.submenu.isEmpty() && (i == 0 || entries[i - 1].submenu != entry.submenu);
        const bool topLevel = entry.submenu.isEmpty() || newSubmenu;
        // Entries inside a submenu get no line. A save entry (group 1) followed by the first sort
        // entry (group 0) does, and it lands above the submenu's title.
        if (topLevel && i > 0 && GroupOf(entry.command) != GroupOf(entries[i - 1].command))
            menu.addSeparator();
        if (newSubmenu) {
            submenu = menu.addMenu(entry.submenu);
            StyleSkinMenu(submenu);
        }
        // The current choice carries a dot; the key stands in the menu's right column.
        QString text = entry.current ? QStringLiteral("\u2022 ") + entry.text : entry.text;
        // Qt shows what follows a tab in the shortcut column. This is text only and binds no key.
        if (!entry.key.isEmpty())
            text += QLatin1Char('\t') + entry.key;
        QAction* action = (entry.submenu.isEmpty() ? &menu : submenu)->addAction(text);
        action->setData(entry.command);
        action->setEnabled(entry.enabled);
    }
    // Declared after the menu, so it lives through exec and is destroyed before the menu.
    const FocusReturn back(owner);
    QAction* chosen = menu.exec(globalPoint);
    // Closing the menu without a choice gives null and so 0, which is why no entry may use 0 as
    // its command.
    return chosen && chosen->isEnabled() ? chosen->data().toInt() : 0;
}

void ShowTreeKeys(PaneMenuEntries& entries, int renameCommand, std::initializer_list<int> deleteCommands) {
    for (PaneMenuEntry& entry : entries) {
        if (entry.command == renameCommand)
            entry.key = QStringLiteral("F2");
        for (const int command : deleteCommands)
            if (entry.command == command)
                entry.key = QStringLiteral("Delete");
    }
}

void AddSortEntries(PaneMenuEntries& entries, SaveOrder current, const QString& own) {
    const QString submenu = QStringLiteral("Sort by");
    auto add = [&](int command, const QString& text, bool chosen) {
        PaneMenuEntry entry(command, text);
        entry.submenu = submenu;
        entry.current = chosen;
        entries.push_back(std::move(entry));
    };
    // Without an own name there is no entry for the own order, so Name carries the mark for it.
    if (!own.isEmpty())
        add(SortMenu::kOwn, own, current == SaveOrder::Own);
    add(SortMenu::kName, QStringLiteral("Name"),
        current == SaveOrder::Name || (own.isEmpty() && current == SaveOrder::Own));
    add(SortMenu::kDate, QStringLiteral("Date"), current == SaveOrder::Date);
    add(SortMenu::kSize, QStringLiteral("Size"), current == SaveOrder::Size);
}

std::optional<SaveOrder> ChosenOrder(int command) {
    switch (command) {
    case SortMenu::kOwn: return SaveOrder::Own;
    case SortMenu::kName: return SaveOrder::Name;
    case SortMenu::kDate: return SaveOrder::Date;
    case SortMenu::kSize: return SaveOrder::Size;
    default: return std::nullopt;
    }
}

std::string SaveOrderName(SaveOrder order) {
    switch (order) {
    case SaveOrder::Name: return "name";
    case SaveOrder::Date: return "date";
    case SaveOrder::Size: return "size";
    default: return {};
    }
}

// Searches through SaveOrderName, so both directions share one table. Empty or unknown text gives
// the own order; the match is exact, so "Date" is unknown while "date" is found.
SaveOrder SaveOrderNamed(const std::string& name) {
    for (const SaveOrder order : {SaveOrder::Name, SaveOrder::Date, SaveOrder::Size})
        if (SaveOrderName(order) == name)
            return order;
    return SaveOrder::Own;
}

PaneMenuChooser SetPaneMenuChooser(PaneMenuChooser chooser) {
    // A moved-from function has no defined content, so the new chooser is assigned at once. The
    // caller can put the returned one back later.
    PaneMenuChooser previous = std::move(Chooser());
    Chooser() = std::move(chooser);
    return previous;
}
