// The window's views of what the panes hold: the filter fields and the saves' order of the PC
// database and online panes, the undo entries of the panes' menus, and the Recently removed list.
#include "app/MainDialog.h"

#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "base/MessageRoutine.h"
#include "card/CardService.h"
#include "dialogs/CRecentlyRemovedDialog.h"
#include "settings/SettingsEditor.h"
#include "settings/UserSettings.h"
#include "ui/CSkinFilterEdit.h"

namespace {
// The filter field takes the bottom of the pane's well; the tree keeps the rows above it (and
// its background's mark whole).
constexpr int kFilteredPaneHeight = 278, kFilterGap = 2, kFilterHeight = 18;

// Turns the verb that RemovedVerb gives for a kind into the word a line of the list starts with:
// "overwrite" becomes "Overwritten". A verb without a pair here ends as "Renamed", so a new kind
// of removal needs a pair of its own to be told apart from a rename.
std::string Done(RemovedKind kind) {
    const std::string verb = RemovedVerb(kind);
    for (const auto& [said, done] : {std::pair{"delete", "Deleted"}, std::pair{"overwrite", "Overwritten"},
                                     std::pair{"format", "Formatted"}, std::pair{"restore", "Restored over"},
                                     std::pair{"repair", "Repaired"}})
        if (verb == said)
            return done;
    return "Renamed";
}

// One line of the list: what was taken, from which save and game, where, when.
std::string KeptLine(const KeptEntry& entry) {
    const RemovedItem& item = entry.item;
    // The line grows from left to right, and the game is left out when its name is empty. A save
    // "Lap 3" of the game Racer deleted from the PC database gives: Deleted "Lap 3" of Racer  ·
    // PC database  ·  and then the time.
    std::string line = Done(item.kind) + " \"" + item.saveName + "\"";
    if (!item.gameName.empty())
        line += " of " + item.gameName;
    line += entry.card ? "  \u00b7  memory card " + item.place : std::string("  \u00b7  PC database");
    return line + "  \u00b7  " + RemovedWhen(item.time);
}
} // namespace

void MainDialog::MakeFilterFields() {
    const QString hint = QStringLiteral("Filter by game or save name");
    // Cuts the pane to the fixed height and puts a field in the room this frees. For a pane at y =
    // 40 the field starts at 40 + 278 + 2 = 320 and ends at 338. The field is a child of the
    // dialog, which deletes it.
    auto place = [&](QWidget* pane) {
        pane->setFixedSize(pane->width(), kFilteredPaneHeight);
        auto* field = new CSkinFilterEdit(hint, this);
        field->setGeometry(pane->x(), pane->y() + kFilteredPaneHeight + kFilterGap, pane->width(), kFilterHeight);
        AddDragExclusion(field);
        return field;
    };
    pcFilter_ = place(pcDatabase_);
    // The two online lists take turns in one place, so both get the shorter height, while a single
    // field, placed by the official one, serves them.
    for (OnlinePaneWidget* pane : {official_, community_})
        pane->setFixedSize(pane->width(), kFilteredPaneHeight);
    onlineFilter_ = place(official_);
    // The view is copied and only its filter replaced, so that typing keeps the order in use.
    connect(pcFilter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        SaveView view = pcDatabase_->View();
        view.filter = text.toStdString();
        pcDatabase_->SetView(std::move(view));
    });
    // The text is not taken from the signal: ApplyOnlineView reads it from the field. The order
    // may come from the official pane alone, because ApplyOnlineView gives both panes the same
    // one.
    connect(onlineFilter_, &QLineEdit::textChanged, this,
            [this](const QString&) { ApplyOnlineView(official_->View().order); });
}

// Replaces the whole view of both panes, so the caller has to pass the order that shall stay. It
// reads the filter field, which must exist by then.
void MainDialog::ApplyOnlineView(SaveOrder order) {
    // One field and one order for both lists, as they share one place.
    for (OnlinePaneWidget* pane : {official_, community_})
        pane->SetView(SaveView{onlineFilter_->text().toStdString(), order});
}

// Keeps a chosen order in the settings file. For the online lists it is also applied here; for the
// PC database only the setting is written.
void MainDialog::RememberSaveOrder(PaneKind pane, SaveOrder order) {
    if (pane == PaneKind::Online)
        ApplyOnlineView(order);
    const char* key = pane == PaneKind::Online ? SettingsKey::OnlineOrder : SettingsKey::PcDatabaseOrder;
    const SettingsWrite write = WriteSaveOrder(SettingsTarget{settings_->SourceFile()}, key, SaveOrderName(order));
    // A failed write is only told: an order applied above stays in use in the window.
    if (!write.ok)
        ShowMessage("The order could not be kept in the settings: " + write.error, MessageButtons::Ok);
    // Done after a failed write too, so that the settings in memory follow the file and not the
    // wish.
    settings_->Reload();
}

PaneMenuEntries MainDialog::WindowMenu() const {
    PaneMenuEntries entries;
    // With nothing to undo the text is empty and the entry is left out. The tab parts the label
    // from its shortcut.
    if (const QString undo = UndoLastText(); !undo.isEmpty())
        entries.emplace_back(kUndoLast, undo + QStringLiteral("\tCtrl+Z"));
    entries.emplace_back(kRecentlyRemoved, QStringLiteral("Recently removed\u2026"));
    return entries;
}

void MainDialog::RunWindowCommand(int command) {
    if (command == kUndoLast)
        UndoLast();
    else if (command == kRecentlyRemoved)
        ShowRecentlyRemoved();
}

void MainDialog::ShowRecentlyRemoved() {
    // A list of its own, held until the dialog closes: row n of the dialog is kept[n], so the
    // lines must be made in the same order with none skipped.
    const std::vector<KeptEntry> kept = AllKept(*cardBackups_, pcDatabase_->Model().Store().Trash());
    std::vector<std::string> lines;
    for (const KeptEntry& entry : kept)
        lines.push_back(KeptLine(entry));
    const RemovedBound& bound = cardBackups_->Bound();
    const std::string note = "The newest " + std::to_string(bound.items) + " items of the card and of the PC " +
                             "database are kept, none older than " + std::to_string(bound.days) + " days.";
    CRecentlyRemovedDialog dialog(this, lines, note,
                                  [&](size_t row) { return PutBack(kept[row].item, kept[row].card); });
    dialog.DoModal();
}

// Puts a kept item back by one of three ways: a PC database item into the database, a card item
// onto its own card, or, after a question, a card item into the database. False means that nothing
// was put back.
bool MainDialog::PutBack(const RemovedItem& item, bool fromCard) {
    if (!fromCard) {
        if (!pcDatabase_->isEnabled()) {
            ShowMessage("The PC database is in use: put it back once it is done.", MessageButtons::Ok);
            return false;
        }
        const PcDbResult result = pcDatabase_->Model().Store().Restore(item);
        ReportPcDbResult(result);
        // The tree is rebuilt whatever the result was, so that the pane shows what the store holds
        // now.
        pcDatabase_->Model().RebuildTree();
        pcDatabase_->UpdateScrollBar();
        pcDatabase_->update();
        return result == PcDbResult::Done;
    }
    // Onto its card (or console, or folder), when that is the one in the window.
    MemcardPane& card = memcard_->Model();
    // Stays empty when no card is loaded; it is compared with the item's place below.
    std::string place;
    if (card.IsCardLoaded()) {
        // The pane and the transfer flag are checked first, and the name is asked for only if the
        // worker is idle. The lambda fills the local variable, which is read right after the call.
        const bool idle = memcard_->isEnabled() && !transferUsesCard_ &&
                          card.Worker().RunIfIdle([&](CardService& service) { place = service.PlaceName(); });
        if (!idle) {
            ShowMessage("The card is in use: put it back once it is done.", MessageButtons::Ok);
            return false;
        }
    }
    // True here means that the card model took the undo, not that it has ended.
    if (place == item.place) {
        card.PostUndo({item});
        return true;
    }
    // An item without an archive has no file that could be imported elsewhere.
    if (item.archive.empty()) {
        ShowMessage("\"" + item.saveName + "\" was the name of another card: it goes back onto that card only.",
                    MessageButtons::Ok);
        return false;
    }
    // A whole card's image is no save for the PC database.
    if (IsCardImageItem(item)) {
        ShowMessage("\"" + item.saveName + "\" as it was goes back onto its own card only (card " + item.place + ").",
                    MessageButtons::Ok);
        return false;
    }
    if (!pcDatabase_->isEnabled()) {
        ShowMessage("The PC database is in use: put it back once it is done.", MessageButtons::Ok);
        return false;
    }
    if (ShowMessage("\"" + item.saveName + "\" was taken from a card that is not here. Put it into the PC database instead?",
                    MessageButtons::YesNo) != MessageAnswer::Yes)
        return false;
    bool duplicate = false;
    // A duplicate counts as success even if the import returns false: the database has the save,
    // so the kept copy may go. Any other failure leaves the item in the list.
    if (!pcDatabase_->Model().ImportArchive(cardBackups_->PathOf(item.archive).string(), &duplicate) && !duplicate)
        return false;
    if (duplicate)
        ShowMessage("The PC database holds \"" + item.saveName + "\" already.", MessageButtons::Ok);
    // Only now, since the import reads the archive from these backups.
    cardBackups_->Remove(item.id);
    pcDatabase_->UpdateScrollBar();
    pcDatabase_->update();
    return true;
}
