/*
 * Decides where the memory card pane reads from (USB adapter, card image, hard disk or FTP
 * console) and runs the long jobs that copy the card. A menu choice goes from CardSourceMenu to
 * RunCardSourceCommand and on to SwitchCardSource or ConnectToConsole, which give the pane a new
 * card or store and update the members that describe the source. Both refuse while CardInUse
 * holds. Card work runs on the pane's worker, with results posted back to the GUI thread. Plug
 * events that meet a running transfer are kept as pending flags, and stamps of the image file tell
 * another program's writes from the window's own.
 */
#include "app/MainDialog.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMouseEvent>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "app/ActiveOperationCount.h"
#include "app/GuiInvoke.h"
#include "app/MemcardPaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "archive/FileNames.h"
#include "card/CardBackup.h"
#include "card/CardService.h"
#include "card/DemoCard.h"
#include "base/MessageRoutine.h"
#include "savestore/FtpSaveStore.h"
#include "fatx/ImageBlockDevice.h"
#include "resources/StringTable.h"
#include "settings/PasswordStore.h"
#include "settings/SettingsForm.h"
#include "settings/UserSettings.h"
#include "ui/FileChooser.h"
#include "usb/AdapterDriver.h"

// The window's card source: the source menu, the images and disks it opens, and the device watch.

namespace {

// Compares the files themselves, not their names, so a link or another spelling of the path also
// matches. With the error code passed in, a path that does not exist yet, such as a new backup
// target, gives false instead of an exception.
bool SameFile(const std::optional<std::string>& image, const std::string& path) {
    std::error_code error;
    return image && std::filesystem::equivalent(*image, path, error);
}

} // namespace

// --- card source ----------------------------------------------------------------------------

void MainDialog::StartDeviceWatch() {
    // The old watch ends first and stays ended when there is no bus, so no events come from a
    // source that is no longer used.
    watch_.reset();
    // Adapter arrivals and removals come from the bus's thread. A card image has no bus to watch.
    if (cardBus_)
        watch_ = cardBus_->WatchDevices([this](const UsbDeviceEvent& event) {
            // The two flags are copied out of the event because the queued call runs after this
            // callback has returned.
            const bool arrived = event.change == UsbDeviceEvent::Arrived;
            const bool isAdapter = event.isAdapter;
            // Always queued, even on the GUI thread: the emulated adapter reports from inside Plug().
            QMetaObject::invokeMethod(this, [this, arrived, isAdapter] { OnDeviceChange(arrived, isAdapter); },
                                      Qt::QueuedConnection);
        });
}

// Opens the image or, without one or when it fails, the USB adapter. After a failure cardImage_
// still names the image that was asked for and cardProblem_ holds the reason; after success
// cardProblem_ is empty, and CardSourceNote relies on that. cardHardDisk_ is set only together
// with an image, so code that sees it may dereference cardImage_.
CardStack MainDialog::OpenSource(const std::optional<std::string>& image, bool hardDisk) {
    cardImage_ = image;
    cardHardDisk_ = image && hardDisk;
    cardProblem_.clear();
    if (image) {
        const std::string what = hardDisk ? "The hard-disk image " : "The card image ";
        std::error_code error;
        // Block devices pass as well as files, since the attached disks from the menu are opened
        // by their device path. The overloads with an error code report a failed lookup as false
        // and do not throw.
        if (!std::filesystem::is_regular_file(*image, error) && !std::filesystem::is_block_file(*image, error)) {
            cardProblem_ = what + *image + " does not exist.";
        } else if (::access(image->c_str(), R_OK) != 0) {
            cardProblem_ = what + *image + " cannot be read.";
        } else {
            CardStackOptions options;
            options.hardDisk = hardDisk;
            CardStack stack = OpenCardStack(image, options);
            if (stack)
                return stack;
            cardProblem_ = stack.error + ".";
        }
        // The window opens all the same; the pane says why it shows no card from the image.
        std::fprintf(stderr, "pendrel: %s\n", cardProblem_.c_str());
        cardProblem_ += " The card in the USB adapter is shown instead.";
    }
    // Reached without an image and also after a failed one; only cardProblem_ tells the two cases
    // apart.
    return OpenCardStack(std::nullopt);
}

bool MainDialog::CardInUse() const {
    // Not the pane's enabled state: without a card it stays disabled, and the source must change.
    return transferRunning_ || refreshRunning_ || memcard_->Model().RunningOperationCount() > 0;
}

// Returns false only when the card is in use. An image that cannot be opened still counts as a
// switch, with the adapter as the card. The argument may be cardImage_ itself, as CheckCardImage
// passes it, so cardImage_ must not be reset before OpenSource has read it.
bool MainDialog::SwitchCardSource(const std::optional<std::string>& image, bool remember, bool hardDisk) {
    if (CardInUse()) {
        ShowMessage("The card source can be changed when the card is not in use.", MessageButtons::Ok);
        return false;
    }
    // The watch was made by cardBus_, so it ends before the bus is let go below.
    watch_.reset();
    // Taken before OpenSource overwrites cardImage_. A hard disk counts as no previous image,
    // which keeps it out of the recent list.
    const std::optional<std::string> previous = cardHardDisk_ ? std::nullopt : cardImage_;
    cardConsole_.reset();
    // The same source read again (another program changed it) keeps what the user opened.
    const bool same = image == cardImage_ && hardDisk == cardHardDisk_ && memcard_->Model().IsCardLoaded();
    // The view has to be read before SetCard replaces the card it belongs to; it is handed back
    // before the refresh starts.
    std::optional<TreeViewState> view;
    if (same)
        view = memcard_->Model().ViewState();
    // The old stack lets go of the image first (its lock, its qemu-nbd): the same image may be
    // opened again, and what holds it then must not be taken for another program.
    memcard_->SetCard([&] {
        imageLock_.reset();
        adapter_.reset();
        cardBus_.reset();
        CardStack stack = OpenSource(image, hardDisk);
        // The window holds on to the adapter, the bus and the lock, because the local stack ends
        // with this callback. The card itself goes to the pane.
        adapter_ = stack.adapter;
        cardBus_ = stack.bus;
        imageLock_ = stack.lock;
        return std::move(stack.card);
    });
    if (view)
        memcard_->Model().KeepView(std::move(*view));
    // Lets CheckCardImage act again after a console, for which ConnectToConsole turned it off.
    watchImage_ = true;
    // Stamped after opening, as the state that CheckCardImage compares the file with later.
    cardStamp_ = StampOf(cardImage_);
    // Has to follow OpenSource, as it captures the new cardImage_, and to precede StartRefresh, so
    // that the first command on the new card is already followed by a stamp.
    NoteOwnChanges();
    // Work put off for the old source must not clear or reread the new one.
    refreshPending_ = clearPending_ = false;
    StartDeviceWatch();
    memcard_->Model().StartRefresh();
    // A hard disk is not kept as the CardImage setting: read as a card image at the next start,
    // the disk would be offered for a format.
    if (remember && !cardHardDisk_)
        RememberCardSource(previous);
    return true;
}

// Writes the current source and the recent images to the settings file. It needs cardImage_
// already switched, with the image before it passed as previous.
void MainDialog::RememberCardSource(const std::optional<std::string>& previous) {
    const SettingsTarget target{settings_->SourceFile()};
    std::vector<SettingValue> values{SettingValue{SettingsKey::CardImage, cardImage_.value_or("")}};
    SettingsWrite write = WriteSettings(target, values);
    // The new image heads the recent list; the one it takes the place of follows (also one given
    // on the command line, which the list did not hold yet).
    std::vector<std::string> recent;
    // With A, C, D, E, F in the list and B opened in place of A, this gives B, A; the loop below
    // then adds C, D, E and stops at five, so F drops out. A switch to the adapter has no image to
    // add, and previous comes first.
    for (const std::optional<std::string>& image : {cardImage_, previous})
        if (image && std::find(recent.begin(), recent.end(), *image) == recent.end())
            recent.push_back(*image);
    for (const std::string& other : settings_->GetRecentCardImages())
        if (std::find(recent.begin(), recent.end(), other) == recent.end() && recent.size() < 5)
            recent.push_back(other);
    // The list is written only after the first write succeeded and only if it changed, so one
    // message covers a failure of either write.
    if (write.ok && recent != settings_->GetRecentCardImages())
        write = WriteRecentCardImages(target, recent);
    if (!write.ok)
        ShowMessage("The card source could not be kept in the settings: " + write.error, MessageButtons::Ok);
    // Read back even after a failed write, so that the settings in memory agree with the file and
    // the next menu shows what is really kept.
    settings_->Reload();
}

// Picks the store with the newer removal and returns the group of items that one undo brings back;
// card tells the caller which store it was. Only the front items are compared, so both lists must
// have their newest item first. At equal times the card wins, and with nothing removed the result
// comes from an empty list.
std::vector<RemovedItem> MainDialog::NewestRemoved(bool& card) const {
    const std::vector<RemovedItem> cardItems = cardBackups_->Items();
    const std::vector<RemovedItem> dbItems = pcDatabase_->Model().Store().Trash().Items();
    card = !cardItems.empty() && (dbItems.empty() || cardItems.front().time >= dbItems.front().time);
    if (card)
        return UndoItems(cardItems, "", [](const RemovedItem&) { return true; });
    return UndoItems(dbItems, "", [](const RemovedItem&) { return true; });
}

// An empty string means there is nothing to undo. For a group, the text is made from its last
// item.
QString MainDialog::UndoLastText() const {
    bool card = false;
    const std::vector<RemovedItem> items = NewestRemoved(card);
    return items.empty() ? QString() : QString::fromStdString(UndoText(items.back()));
}

// Asks NewestRemoved again instead of keeping the answer given to UndoLastText, since items may
// have been removed or restored in between.
void MainDialog::UndoLast() {
    bool card = false;
    const std::vector<RemovedItem> items = NewestRemoved(card);
    if (items.empty())
        return;
    if (card) {
        // The card's worker puts it back; a busy card waits for the next Ctrl+Z.
        if (memcard_->isEnabled() && !transferUsesCard_)
            memcard_->Model().PostUndo(items);
        return;
    }
    if (!pcDatabase_->isEnabled())
        return;
    // Stops at the first item that fails; the ones restored before it stay restored.
    for (const RemovedItem& item : items) {
        const PcDbResult result = pcDatabase_->Model().Store().Restore(item);
        ReportPcDbResult(result);
        if (result != PcDbResult::Done)
            break;
    }
    // Also done after a failure, because earlier items of the group may be back already.
    pcDatabase_->Model().RebuildTree();
    pcDatabase_->update();
}

// Though const, this refills shownRecent_ and attachedDisks_. RunCardSourceCommand looks up the
// chosen index in these lists, so a command has to be run against the menu that was built last.
PaneMenuEntries MainDialog::CardSourceMenu() const {
    // Where the card is read from, in one submenu with the current source marked; the backups
    // in another.
    const QString sources = QStringLiteral("Card source"), backups = QStringLiteral("Backup");
    PaneMenuEntries entries;
    auto add = [&](int command, const QString& text, const QString& submenu, bool current = false) {
        PaneMenuEntry entry(command, text);
        entry.submenu = submenu;
        entry.current = current;
        entries.push_back(std::move(entry));
    };
    // Marked only when neither an image nor a console is chosen. An image that failed to open
    // keeps the mark, even though the adapter's card is shown.
    add(kCardSourceUsb, QStringLiteral("USB adapter"), sources, !cardImage_ && !cardConsole_);
    add(kCardSourceOpen, QStringLiteral("Open card image\u2026"), sources);
    add(kCardSourceOpenHardDisk, QStringLiteral("Open hard-disk image\u2026"), sources);
    add(kCardSourceConsole, QStringLiteral("Connect to a console (FTP)\u2026"), sources);
    add(kCardSourceNew, QStringLiteral("New blank card image\u2026"), sources);
    // The image the card is read from is among the recent ones, also when it came from the
    // command line rather than from this menu.
    shownRecent_ = settings_->GetRecentCardImages();
    if (shownRecent_.size() > 5)
        shownRecent_.resize(5);
    const bool imageShown = cardImage_ && !cardHardDisk_;
    // Added after the cut to five, so six entries are possible: with five kept and another image
    // open, that one goes to the front and the commands run up to kCardSourceRecent + 5.
    if (imageShown && std::find(shownRecent_.begin(), shownRecent_.end(), *cardImage_) == shownRecent_.end())
        shownRecent_.insert(shownRecent_.begin(), *cardImage_);
    for (size_t i = 0; i < shownRecent_.size(); ++i)
        add(kCardSourceRecent + int(i), QString::fromStdString(shownRecent_[i]), sources,
            imageShown && shownRecent_[i] == *cardImage_);
    const std::vector<std::string> consoles = settings_->GetRecentConsoles();
    // The index is the position in the settings list, which RunCardSourceCommand reads again, so
    // the order here must stay the same as there.
    for (size_t i = 0; i < consoles.size() && i < 5; ++i)
        add(kCardSourceRecentConsole + int(i), QString::fromStdString(consoles[i]), sources,
            cardConsole_ && *cardConsole_ == consoles[i]);
    // The disks are looked up at every build of the menu, through the function in the options if
    // one is set.
    attachedDisks_ = options_->attachedDisks ? options_->attachedDisks() : hdd::FindAttachedXboxDisks();
    // Remembers whether the current source was marked among the disks; without it a hard disk
    // opened from this list would be shown a second time below.
    bool diskListed = false;
    for (size_t i = 0; i < attachedDisks_.size() && i < 10; ++i) {
        const hdd::AttachedDisk& disk = attachedDisks_[i];
        const QString path = QString::fromStdString(disk.path);
        const QString text = disk.kind == hdd::AttachedDisk::Kind::MemoryUnit ? QStringLiteral("Memory unit %1").arg(path)
                             : disk.kind == hdd::AttachedDisk::Kind::HardDisk
                                 ? QStringLiteral("Xbox hard disk %1 (E:)").arg(path)
                                 : QStringLiteral("Disk %1 (may not be opened)\u2026").arg(path);
        const bool current = cardImage_ && *cardImage_ == disk.path;
        diskListed = diskListed || current;
        add(kCardSourceDisk + int(i), text, sources, current);
    }
    // A hard-disk image is never a recent card image: it is shown as the current source alone.
    if (cardHardDisk_ && !diskListed)
        add(kCardSourceCurrentDisk, QStringLiteral("Hard disk %1 (E:)").arg(QString::fromStdString(*cardImage_)),
            sources, true);
    // A backup, a restore are whole FATX volumes; a console's drive has folders only.
    if (memcard_->Model().IsCardLoaded() && memcard_->Model().Service().IsFatX()) {
        add(kCardBackup, QStringLiteral("Back up card to image\u2026"), backups);
        // A restore writes over the whole card: on a hard disk, over the console's partition.
        if (!cardHardDisk_)
            add(kCardRestore, QStringLiteral("Restore card from image\u2026"), backups);
        add(kCardToDatabase, QStringLiteral("Back up all saves to the PC database"), backups);
    }
    const PaneMenuEntries window = WindowMenu();
    entries.insert(entries.end(), window.begin(), window.end());
    return entries;
}

// Only the host is passed on, not the user or the drive. The result can be null, and callers have
// to test for it.
std::shared_ptr<PasswordStore> MainDialog::ConsolePasswords(const std::string& host) const {
    if (options_->consolePasswordStore)
        return options_->consolePasswordStore(host);
    return CreateConsolePasswordStore(host);
}

void MainDialog::AskForConsole(const std::string& suggested) {
    bool ok = false;
    const QString address = QInputDialog::getText(
        this, QStringLiteral("Connect to a console (FTP)"),
        QStringLiteral("The console's address, ftp://user@host[:port]/DRIVE (DRIVE holds UDATA):"), QLineEdit::Normal,
        QString::fromStdString(suggested), &ok);
    if (!ok || address.isEmpty())
        return;
    // The password the keyring keeps for that console is filled in.
    QString kept;
    std::string error;
    // The keyring is asked only when the address carries no password of its own. A parse error is
    // not reported here, because ConnectToConsole parses the same text and shows it.
    if (const std::optional<FtpAddress> parsed = ParseFtpAddress(address.toStdString(), error); parsed && !parsed->password)
        if (const std::shared_ptr<PasswordStore> store = ConsolePasswords(parsed->host)) {
            PasswordStore::Lookup lookup = store->Read(kPasswordLookupLimit);
            if (lookup.status == PasswordStore::Status::Found)
                kept = QString::fromStdString(lookup.password);
        }
    const QString password = QInputDialog::getText(this, QStringLiteral("Connect to a console (FTP)"),
                                                   QStringLiteral("Password (kept in the desktop keyring; empty: the "
                                                                  "one in the address):"),
                                                   QLineEdit::Password, kept, &ok);
    if (!ok)
        return;
    // An empty entry becomes nullopt, which makes ConnectToConsole use the password in the address
    // or, failing that, the one in the keyring.
    ConnectToConsole(address.toStdString(),
                     password.isEmpty() ? std::nullopt : std::optional<std::string>(password.toStdString()));
}

// Whatever can refuse the change, a card in use or an address that does not parse, comes before
// the old source is touched, so false means nothing was switched. Trouble with the keyring or the
// settings is told to the user but does not stop the connection.
bool MainDialog::ConnectToConsole(const std::string& address, const std::optional<std::string>& password) {
    if (CardInUse()) {
        ShowMessage("The card source can be changed when the card is not in use.", MessageButtons::Ok);
        return false;
    }
    std::string error;
    std::optional<FtpAddress> parsed = ParseFtpAddress(address, error);
    if (!parsed) {
        ShowMessage("The console cannot be reached at that address: " + error + ".", MessageButtons::Ok);
        return false;
    }
    const std::shared_ptr<PasswordStore> keyring = ConsolePasswords(parsed->host);
    if (password) {
        parsed->password = password;
        // Kept in the keyring only, never with the address in the settings.
        if (keyring) {
            // Read first so that an unchanged password is not stored again at every connection.
            const PasswordStore::Lookup before = keyring->Read(kPasswordLookupLimit);
            if (before.status != PasswordStore::Status::Found || before.password != *password)
                if (const PasswordStore::Change change = keyring->Store(*password, kPasswordChangeLimit); !change.ok)
                    ShowMessage("The password could not be kept in the " + keyring->Name() + " (" + change.reason +
                                    "); it is used for this connection only.",
                                MessageButtons::Ok);
        }
    } else if (!parsed->password && keyring) {
        PasswordStore::Lookup lookup = keyring->Read(kPasswordLookupLimit);
        if (lookup.status == PasswordStore::Status::Found)
            parsed->password = std::move(lookup.password);
    }
    // Made before parsed is moved into the client. This text stands for the console from here on:
    // in the menu, in the recent list and in CardSourceText.
    const std::string shown = parsed->Describe();
    watch_.reset();
    cardImage_.reset();
    cardHardDisk_ = false;
    cardProblem_.clear();
    watchImage_ = false;
    cardConsole_ = shown;
    // The pane gets its new store while the lock, the adapter and the bus still exist, since the
    // old card depends on them until it is replaced.
    memcard_->SetStore(std::make_unique<FtpSaveStore>(std::make_unique<FtpClient>(std::move(*parsed))));
    // The old stack is gone with the old pane: what it held goes now.
    imageLock_.reset();
    adapter_.reset();
    cardBus_.reset();
    memcard_->Model().StartRefresh();
    // Kept without the password, which goes with this connection only.
    std::vector<std::string> recent{shown};
    // Moves the console to the front without doubling it: B, A becomes A, B when A is connected
    // again, and the list ends at five.
    for (const std::string& other : settings_->GetRecentConsoles())
        if (other != shown && recent.size() < 5)
            recent.push_back(other);
    const SettingsWrite write = WriteRecentConsoles(SettingsTarget{settings_->SourceFile()}, recent);
    if (!write.ok)
        ShowMessage("The console could not be kept in the settings: " + write.error, MessageButtons::Ok);
    settings_->Reload();
    return true;
}

void MainDialog::RunAttachedDisk(size_t index) {
    if (index >= attachedDisks_.size())
        return;
    // A copy, so that the entry does not depend on attachedDisks_, which the next build of the
    // menu refills.
    const hdd::AttachedDisk disk = attachedDisks_[index];
    if (disk.kind == hdd::AttachedDisk::Kind::NoAccess) {
        ShowMessage("You may not open " + disk.path + ", so Pendrel cannot see whether it holds Xbox saves. To let it, " +
                        DeviceAccessAdvice(disk.path) + ".",
                    MessageButtons::Ok);
        return;
    }
    // Not kept as the CardImage setting: the kernel may give the name to another disk next time.
    SwitchCardSource(disk.path, false, disk.kind == hdd::AttachedDisk::Kind::HardDisk);
}

// The order of the tests matters. Fixed commands come first, then the ranges from the highest base
// down: recent consoles, disks, recent images. A new range must be tested before those with a
// lower base, or they would swallow its commands. kCardSourceCurrentDisk is compared after the
// disk range and therefore has to lie below it.
void MainDialog::RunCardSourceCommand(int command) {
    if (command == kUndoLast || command == kRecentlyRemoved) {
        RunWindowCommand(command);
    } else if (command == kCardSourceUsb) {
        SwitchCardSource(std::nullopt, true);
    } else if (command == kCardSourceOpen) {
        FileChoice choice;
        choice.kind = FileChoiceKind::OpenFile;
        choice.title = QStringLiteral("Open card image");
        choice.start = QString::fromStdString(cardImage_.value_or(QDir::homePath().toStdString()));
        choice.filter = QStringLiteral("Card images (*.img *.bin *.raw);;All files (*)");
        const QString chosen = ChooseFile(this, choice);
        if (!chosen.isEmpty())
            SwitchCardSource(QFileInfo(chosen).absoluteFilePath().toStdString(), true);
    } else if (command == kCardSourceOpenHardDisk) {
        FileChoice choice;
        choice.kind = FileChoiceKind::OpenFile;
        choice.title = QStringLiteral("Open hard-disk image");
        choice.start = QString::fromStdString(cardImage_.value_or(QDir::homePath().toStdString()));
        choice.filter = QStringLiteral("Xbox hard-disk images (*.qcow2 *.img *.raw *.bin);;All files (*)");
        const QString chosen = ChooseFile(this, choice);
        // Although remember is true here, SwitchCardSource writes no setting for a hard disk.
        if (!chosen.isEmpty())
            SwitchCardSource(QFileInfo(chosen).absoluteFilePath().toStdString(), true, true);
    } else if (command == kCardSourceNew) {
        NewBlankCardImage();
    } else if (command == kCardBackup || command == kCardRestore) {
        FileChoice choice;
        choice.kind = command == kCardBackup ? FileChoiceKind::SaveFile : FileChoiceKind::OpenFile;
        choice.title = command == kCardBackup ? QStringLiteral("Back up card to image")
                                              : QStringLiteral("Restore card from image");
        // A backup gets a file name to start from, a restore only the folder to look in.
        choice.start = QDir::homePath() + (command == kCardBackup ? QStringLiteral("/card-backup.img") : QString());
        // A backup is written as the program writes images; a restore reads what other tools write too.
        choice.filter = command == kCardBackup ? QStringLiteral("Card images (*.img);;All files (*)")
                                               : QStringLiteral("Card images (*.img *.bin *.raw);;All files (*)");
        choice.suffix = QStringLiteral("img");
        const QString chosen = ChooseFile(this, choice);
        if (chosen.isEmpty())
            return;
        // Made absolute so that the path does not depend on the working directory while the worker
        // uses it.
        const std::string path = QFileInfo(chosen).absoluteFilePath().toStdString();
        if (command == kCardBackup)
            BackUpCardToImage(path);
        else
            RestoreCardFromImage(path);
    } else if (command == kCardToDatabase) {
        BackUpSavesToDatabase();
    } else if (command == kCardSourceConsole) {
        AskForConsole(std::string("ftp://xbox@"));
    } else if (command >= kCardSourceRecentConsole) {
        // Goes through AskForConsole and not straight to the connection, so the user can still
        // correct the address or the password.
        const std::vector<std::string> consoles = settings_->GetRecentConsoles();
        const size_t index = size_t(command - kCardSourceRecentConsole);
        if (index < consoles.size())
            AskForConsole(consoles[index]);
    } else if (command >= kCardSourceDisk) {
        RunAttachedDisk(size_t(command - kCardSourceDisk));
    } else if (command == kCardSourceCurrentDisk) {
        // Opens the same disk again. SwitchCardSource sees an unchanged source and keeps the
        // tree's view if a card was loaded.
        if (cardImage_ && cardHardDisk_)
            SwitchCardSource(cardImage_, false, true);
    } else if (command >= kCardSourceRecent) {
        // As the menu showed them.
        const size_t index = size_t(command - kCardSourceRecent);
        if (index < shownRecent_.size())
            SwitchCardSource(shownRecent_[index], true);
    }
}

void MainDialog::BackUpCardToImage(const std::string& imagePath) {
    // Writing to the image the card is read from would overwrite the source during the copy.
    if (SameFile(cardImage_, imagePath)) {
        ShowMessage("The card cannot be backed up onto its own image.", MessageButtons::Ok);
        return;
    }
    RunCardImageJob(true, imagePath);
}

void MainDialog::RestoreCardFromImage(const std::string& imagePath) {
    // The menu leaves this command out for a hard disk; the test here holds for any other caller
    // too.
    if (cardHardDisk_) {
        ShowMessage(CardResultReason(CardResult::FormatRefused), MessageButtons::Ok);
        return;
    }
    if (SameFile(cardImage_, imagePath)) {
        ShowMessage("The card is read from that image already.", MessageButtons::Ok);
        return;
    }
    // Everything on the card goes: the question says so, and names the image that replaces it.
    if (ShowMessage(FormatString(StringId::RestoreCardQuestion, imagePath.c_str()), MessageButtons::YesNo) !=
        MessageAnswer::Yes)
        return;
    RunCardImageJob(false, imagePath);
}

// Runs a backup or a restore on the card's worker and ends it on the GUI thread. The operation
// count and the progress indicator set here are undone in the posted function, which runs for
// success and failure alike, so both stay in balance.
void MainDialog::RunCardImageJob(bool backup, const std::string& imagePath) {
    if (CardInUse()) {
        ShowMessage("The card is in use; try again when it is not.", MessageButtons::Ok);
        return;
    }
    MemcardPane& card = memcard_->Model();
    memcard_->setEnabled(false);
    ActiveOperationCount::Increment();
    SetIndicatorActive(cardProgress_, true);
    card.Worker().Post([this, backup, imagePath](CardService& service) {
        // Called on the worker's thread, so it only posts the fraction to the GUI. It captures the
        // bar and not the window.
        const CardProgressSink sink = [bar = cardProgress_](float fraction) { PostFractionToGui(bar, fraction); };
        const CardImageResult result = backup ? BackupCardImage(service.Card(), imagePath, sink)
                                              : service.RestoreImage(imagePath, sink);
        PostToGui(this, [this, backup, imagePath, result] {
            SetIndicatorActive(cardProgress_, false);
            ActiveOperationCount::Decrement();
            // A backup leaves the card unchanged, so the pane can be used again at once. A restore
            // goes on to the clearing and the new read below.
            if (backup) {
                memcard_->setEnabled(true);
                ShowMessage(result.ok ? "The card is backed up to " + imagePath + " and the copy verified."
                                      : "The card could not be backed up: " + result.error,
                            MessageButtons::Ok);
                return;
            }
            // Whatever was written, the card is read again as it is now.
            const std::string kept = result.kept.empty() ? std::string() : "\r\n" + KeptImageText(result.kept);
            ShowMessage((result.ok ? FormatString(StringId::CardRestored, imagePath.c_str())
                                   : "The card could not be restored: " + result.error) +
                            kept,
                        MessageButtons::Ok);
            memcard_->Model().ClearCard();
            memcard_->Model().StartRefresh();
        });
    });
}

// Copies all saves on the card, or only those directly under title if one is given, to the PC
// database. The saves are collected from the tree here on the GUI thread; the transfer thread then
// works from its own list, and the panes stay disabled meanwhile.
void MainDialog::BackUpSavesToDatabase(const TreeItem* title) {
    if (CardInUse() || !pcDatabase_->isEnabled()) {
        ShowMessage("The card or the PC database is in use; try again when they are not.", MessageButtons::Ok);
        return;
    }
    MemcardPane& card = memcard_->Model();
    std::vector<CardSave> saves;
    card.Tree().ForEachItem([&](TreeItem* item) {
        if (title && card.Tree().GetParentItem(item) != title)
            return;
        // Items that are not saves give no value and are passed over.
        if (std::optional<CardSave> save = card.SaveOf(item))
            saves.push_back(*save);
    });
    transferDisabled_.clear();
    for (QWidget* w : std::initializer_list<QWidget*>{memcard_, pcDatabase_}) {
        // Only widgets that were enabled are noted, so one that was disabled before the transfer
        // can be told apart afterwards.
        if (w->isEnabled())
            transferDisabled_.push_back(w);
        w->setEnabled(false);
    }
    // The earlier thread must be joined before transferThread_ is assigned: assigning to a
    // std::thread that is still joinable ends the program.
    JoinTransfer();
    transferRunning_ = true;
    // From here on RequestCardRefresh and RequestCardClear only set their pending flags, which
    // keeps plug events away from the card during the copy.
    transferUsesCard_ = true;
    transferCancel_ = false;
    transferWhat_ = GetString(StringId::TransferCardToDatabase);
    UpdateArrowButtons();
    transferThread_ = std::thread([this, saves = std::move(saves)] {
        ActiveOperationCount::Increment();
        SetIndicatorActive(cardProgress_, true);
        SetIndicatorActive(pcProgress_, true);
        int copied = 0, present = 0, failed = 0;
        // The database's index is written once, after the last save.
        const bool batch = pcDatabase_->Model().BeginImports();
        // Cancelling takes effect between saves; one that has been started is finished and
        // counted.
        for (size_t i = 0; i < saves.size() && !transferCancel_; ++i) {
            std::string archive;
            // Starts as a failure, so a save counts as exported only if the worker's command says
            // so.
            CardResult result = CardResult::NoCard;
            memcard_->Model().Worker().Run(
                [&](CardService& service) { result = service.ExportSave(saves[i], archive); });
            bool duplicate = false;
            // A failed export skips the import and leaves duplicate false, so it is counted as
            // failed and not as already there.
            if (result == CardResult::Done && pcDatabase_->Model().ImportArchive(archive, &duplicate))
                ++copied;
            else if (duplicate)
                ++present;
            else
                ++failed;
            // The exported archive is only a stage on the way to the database, and it is removed
            // whether or not the import worked.
            if (!archive.empty())
                RemoveFile(archive);
            // With four saves the bar stands at 0.5 after the second. An empty list does not enter
            // the loop, so there is no division by zero.
            PostFractionToGui(cardProgress_, float(i + 1) / float(saves.size()));
        }
        // Without the index the imported saves do not count as copied: 5 copied and 1 failed
        // become 0 and 6. EndImports is called only if BeginImports started a batch.
        if (batch && !pcDatabase_->Model().EndImports()) {
            failed += copied;
            copied = 0;
        }
        SetIndicatorActive(cardProgress_, false);
        SetIndicatorActive(pcProgress_, false);
        std::string summary = std::to_string(copied) + (copied == 1 ? " save" : " saves") + " copied to the PC database";
        if (present)
            summary += ", " + std::to_string(present) + " already there";
        if (failed)
            summary += ", " + std::to_string(failed) + " could not be copied";
        ShowMessage(summary + ".", MessageButtons::Ok);
        ActiveOperationCount::Decrement();
        // The thread's last act. The rest of the transfer's end is left to the GUI thread, which
        // owns the widgets.
        PostToGui(this, [this] { FinishTransfer(kPanePcDatabase); });
    });
}

void MainDialog::ShowCardSourceMenu(QPoint globalPoint) {
    if (CardInUse())
        return;
    // Zero means that the menu was closed without a choice, so no command may have that number.
    if (const int command = ChooseFromPaneMenu(memcard_, CardSourceMenu(), globalPoint))
        RunCardSourceCommand(command);
}

void MainDialog::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    // Qt passes a mouse press on a disabled child to its parent, so a right click on the disabled
    // pane arrives here. This is how the source can be changed when the pane shows no card.
    if (event->button() == Qt::RightButton && memcard_->geometry().contains(point) && !memcard_->isEnabled()) {
        ShowCardSourceMenu(event->globalPosition().toPoint());
        return;
    }
    CSkinDialog::mousePressEvent(event);
}

void MainDialog::NewBlankCardImage() {
    // xemu's memory units are raw 8 MiB images; larger ones are for keeping many saves.
    const PaneMenuEntries sizes{{1, QStringLiteral("8 MiB (a memory unit)")},
                                {2, QStringLiteral("16 MiB")},
                                {8, QStringLiteral("64 MiB")}};
    // The command numbers are also the size factors: 1, 2 and 8 times the 8 MiB of a memory unit.
    // Zero means nothing was chosen.
    const int chosenSize = ChooseFromPaneMenu(memcard_, sizes, QCursor::pos());
    if (chosenSize == 0)
        return;
    FileChoice choice;
    choice.kind = FileChoiceKind::SaveFile;
    choice.title = QStringLiteral("New blank card image");
    choice.start = QDir::homePath() + QStringLiteral("/memory-unit.img");
    choice.filter = QStringLiteral("Card images (*.img);;All files (*)");
    choice.suffix = QStringLiteral("img");
    const QString chosen = ChooseFile(this, choice);
    if (chosen.isEmpty())
        return;
    const std::string path = QFileInfo(chosen).absoluteFilePath().toStdString();
    std::string error;
    // The size is passed as a count of 512-byte blocks. For the 16 MiB entry that is 8388608 * 2 /
    // 512 = 32768.
    if (!CreateBlankCardImage(path, kNewImageDefaultBytes * uint64_t(chosenSize) / 512, 512, error)) {
        ShowMessage("The card image could not be made: " + error, MessageButtons::Ok);
        return;
    }
    // The first read formats the blank card.
    SwitchCardSource(path, true);
}

// Names the source that was chosen, even when OpenSource fell back to the adapter; CardSourceNote
// explains that case.
std::string MainDialog::CardSourceText() const {
    if (cardConsole_)
        return "Card source: the console " + *cardConsole_;
    if (cardHardDisk_)
        return "Card source: E: of the hard disk " + *cardImage_;
    return "Card source: " + (cardImage_ ? *cardImage_ : std::string("USB adapter"));
}

// Explains why no card is shown, with a failed opening before an unreadable content. It does not
// test whether a card is loaded, so the text fits only a pane without one. During a refresh
// nothing is said about the content, as the read has not ended yet.
std::string MainDialog::CardSourceNote() const {
    if (!cardProblem_.empty())
        return cardProblem_;
    if (cardHardDisk_ && !refreshRunning_)
        return "The hard-disk image " + *cardImage_ + " holds no E: partition that can be read.";
    if (cardImage_ && !refreshRunning_)
        return "The card image " + *cardImage_ + " holds no memory card that can be read.";
    return {};
}

// Reduces the file to its size and its modification time in nanoseconds: 5 s and 250 ns give
// 5000000250. Without an image, or if stat fails, the stamp keeps its defaults, so an image that
// disappears usually shows up as a change.
MainDialog::ImageStamp MainDialog::StampOf(const std::optional<std::string>& image) {
    ImageStamp stamp;
    struct stat info {};
    if (image && ::stat(image->c_str(), &info) == 0) {
        stamp.size = int64_t(info.st_size);
        stamp.time = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    return stamp;
}

void MainDialog::NoteOwnChanges() {
    // A stamp left from the previous image must not be taken for one of the new image. The hook
    // below holds its own copy of the path, which is why it has to be set again at every switch.
    ownStamp_->Clear();
    memcard_->Model().Worker().SetAfterCommand(
        [stamp = ownStamp_, image = cardImage_] { stamp->Set(StampOf(image)); });
}

// Reopens the image if another program has changed it. If the worker left a stamp after its last
// command, that becomes the known state first: a write of our own then compares equal, while a
// later write by another program differs and leads to the switch.
void MainDialog::CheckCardImage() {
    if (!watchImage_ || !cardImage_ || ended_)
        return;
    // Returns without touching the stamps, so a change made meanwhile is still found at the next
    // activation.
    if (CardInUse())
        return;
    // The program's own work left the image so, however short it was.
    if (const std::optional<ImageStamp> own = ownStamp_->Take())
        cardStamp_ = *own;
    const ImageStamp now = StampOf(cardImage_);
    if (now == cardStamp_)
        return;
    cardStamp_ = now;
    // Not remembered, since the source stays the same; for that reason SwitchCardSource also keeps
    // the view.
    SwitchCardSource(cardImage_, false, cardHardDisk_);
}

bool MainDialog::event(QEvent* event) {
    // Checked when the user comes back to the window, which is when another program may have
    // written the image. The event still goes on to the base class.
    if (event->type() == QEvent::WindowActivate)
        CheckCardImage();
    return CSkinDialog::event(event);
}

// --- device watch --------------------------------------------------------------------------

void MainDialog::OnDeviceChange(bool arrived, bool isAdapter) {
    if (!isAdapter) {
        InstallAdapterDriver(reinterpret_cast<WindowHandle>(this));
        return;
    }
    if (arrived) {
        // Pulled and plugged back before the clearing could run: read the card again.
        const bool replugged = clearPending_;
        // The old card still counts as loaded after a pull that was only noted. Without the
        // replugged flag no refresh would follow, and the pane would go on showing what it read
        // before the pull.
        clearPending_ = false;
        if (replugged || !memcard_->Model().IsCardLoaded())
            RequestCardRefresh();
        if (hidden_)
            BringToFront();
    } else if (memcard_->Model().IsCardLoaded()) {
        RequestCardClear();
    }
}

void MainDialog::RequestCardRefresh() {
    // The card stack serves one thread at a time: a transfer that uses the card goes first.
    if (transferUsesCard_) {
        // Only noted here; RunPendingCardWork carries it out once the transfer no longer uses the
        // card.
        refreshPending_ = true;
        return;
    }
    refreshPending_ = false;
    memcard_->Model().StartRefresh();
}

void MainDialog::RequestCardClear() {
    if (transferUsesCard_) {
        clearPending_ = true;
        return;
    }
    clearPending_ = false;
    // Queued behind whatever the card worker is doing.
    memcard_->Model().ClearCard();
}

// Makes up for the plug events that came during a transfer, and does nothing while the card is
// still in use by one.
void MainDialog::RunPendingCardWork() {
    if (transferUsesCard_)
        return;
    if (clearPending_) {
        // With no card loaded there is nothing to clear, and the flag is dropped so that it cannot
        // hold back the refresh below.
        if (memcard_->Model().IsCardLoaded())
            RequestCardClear();
        else
            clearPending_ = false;
    }
    // The clearing goes first. If both were pending, RequestCardClear has reset its flag by now
    // and the refresh follows it, so the card is read after the old contents are gone.
    if (refreshPending_ && !clearPending_)
        RequestCardRefresh();
}
