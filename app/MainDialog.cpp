/*
 * Builds the main window around the card pane, the PC database pane and two online panes, and
 * decides what may run at the same time. BeginTransfer disables the widgets a transfer touches and
 * starts one worker thread; the worker posts its progress and at last FinishTransfer, which joins
 * it and gives the widgets back. Closing goes through OrderlyEnd, which cancels searches and
 * refuses while other operations are counted. A 100 ms tick drives the lamp, the search pulses,
 * pending card work and the check of the card image.
 */
#include "app/MainDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QDir>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QSystemTrayIcon>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <string_view>


#include "app/ActiveOperationCount.h"
#include "app/GuiInvoke.h"
#include "app/MemcardPaneWidget.h"
#include "app/OnlinePaneWidget.h"
#include "app/PcDatabasePaneWidget.h"
#include "card/CardService.h"
#include "base/MessageRoutine.h"
#include "dialogs/CSaveDetailsDialog.h"
#include "dialogs/CSettingsDialog.h"
#include "online/ServerUrlList.h"
#include "resources/Questions.h"
#include "resources/StringTable.h"
#include "settings/SettingsForm.h"
#include "settings/UserSettings.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinProgress.h"
#include "ui/CSkinTree.h"
#include "ui/FocusOrder.h"
#include "ui/CSkinScrollBar.h"
#include "ui/CTrayIcon.h"
#include "ui/FileChooser.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

namespace {

constexpr int kTrayMessage = 1124;
constexpr const char* kStopTransferQuestion = "Stop the transfer?";
constexpr const char* kOneUploadAtATime = "Saves are uploaded one at a time: choose one save to upload.";
constexpr int kLampX = 267, kLampY = 18;
// A QRect made from two corners includes both of them: 413 - 300 + 1 = 114 pixels wide, and 123 -
// 10 + 1 = 114 high.
const QRect kVersionHotSpot(QPoint(300, 10), QPoint(413, 123));
// The arrows sit in the gap between the card's and the PC database's wells.
constexpr int kArrowX = 338, kArrowToDatabaseY = 276, kArrowToCardY = 316;
constexpr const char* kBuildDate = "Nov  8 2004";

// A handle no other running main window holds: a drag from another instance names another one.
uint32_t NewOwnerHandle() {
    uint32_t value = 0;
    // ReadOwnerBlock gives 0 for a malformed block, so 0 must not be a window's handle; the loop
    // draws again in that case.
    while (value == 0)
        value = QRandomGenerator::system()->generate();
    return value;
}

QString TipText(const char* buffer) {
    QString text = QString::fromUtf8(buffer);
    // Line ends are unified before the trailing ones are cut, or a carriage return would stop the
    // loop: "a\r\n\r\n" ends as "a".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace

// The bar is also the context object, so a call still queued when the bar is deleted is dropped
// and does not use a dead pointer. A null bar, as Indicator gives for a file, is passed over.
void PostFractionToGui(CSkinProgress* bar, float fraction) {
    if (bar)
        PostToGui(bar, [bar, fraction] { bar->SetFraction(fraction); });
}

void PostRestToGui(CSkinProgress* bar) {
    if (bar)
        PostToGui(bar, [bar] { bar->SetResting(true); });
}

// Members are initialised in the order of their declaration, not of this list: options_ has to be
// declared ahead of settings_, urls_ and startHidden_, which read through it.
MainDialog::MainDialog(MainDialogOptions options, QWidget* parent)
    : CSkinDialog(SkinId::MainBackground, parent),
      options_(std::make_unique<MainDialogOptions>(std::move(options))),
      settings_(options_->settings ? options_->settings : &UserSettings::Instance()),
      urls_(options_->urls ? options_->urls : &ServerUrlList::Instance()), ownerHandle_(NewOwnerHandle()),
      lampOff_(LoadSkinImage(SkinId::LampOff)), lampOn_(LoadSkinImage(SkinId::LampOn)),
      startHidden_(options_->startHidden) {
    // Has to run on the GUI thread before the first worker starts, so it stands ahead of the panes
    // and the device watch.
    PrepareGuiInvoke();
    setWindowTitle(QString::fromStdString(GetString(StringId::AppTitle)));
    setWindowIcon(LoadSkinIcon(SkinId::IconCardPresent));
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    // Qt leaves a window without this attribute out when it decides whether the last window was
    // closed. The application's end therefore doesn't hang on this window closing; Ended tells of
    // it instead.
    setAttribute(Qt::WA_QuitOnClose, false);
    if (!background.isNull())
        setFixedSize(SkinSize(background));

    tray_ = new CTrayIcon(SkinId::IconCardPresent, this);
    tray_->AttachTrayWindow(this, kTrayMessage);
    tray_->ShowTrayIcon(SkinId::IconNoCard);
    connect(tray_, &CTrayIcon::Command, this, [this](int id) {
        switch (id) {
        case CTrayIcon::kCommandShowHide: ToggleHidden(); break;
        case CTrayIcon::kCommandSettings: ShowSettings(); break;
        case CTrayIcon::kCommandWebsite: OpenWebsite(); break;
        case CTrayIcon::kCommandQuit: OnCommand(kCommandExit); break;
        default: break;
        }
    });

    // Panes and their scroll bars.
    CardStack stack;
    // A card handed in with the options wins, then a hard disk, then the image named in the
    // options, then the one in the settings. With none of these OpenSource gets an empty optional.
    // A card handed in does not switch watchImage_ on.
    if (options_->cardStack && options_->cardStack->card) {
        stack = std::move(*options_->cardStack);
        cardImage_ = options_->cardImage;
    } else if (options_->hardDisk) {
        stack = OpenSource(options_->hardDisk, true);
        watchImage_ = true;
    } else {
        std::optional<std::string> image = options_->cardImage;
        if (!image && !settings_->GetCardImage().empty())
            image = settings_->GetCardImage();
        stack = OpenSource(image);
        watchImage_ = true;
    }
    cardStamp_ = StampOf(cardImage_);
    adapter_ = stack.adapter;
    cardBus_ = stack.bus;
    imageLock_ = stack.lock;
    cardBar_ = new CSkinScrollBar(SkinId::ScrollTrack);
    // An image file that holds no card is formatted only after the question; a card in the
    // adapter without a volume is formatted at once, as it always was.
    const bool imageFile = stack.lock != nullptr;
    cardBackups_ = std::make_shared<RemovedStore>(
        UserSettings::DataFolder() + "Card backups",
        RemovedBound{size_t(settings_->GetRecentItems()), settings_->GetRecentDays()});
    memcard_ = new MemcardPaneWidget(this, std::move(stack.card), cardBar_, this);
    memcard_->Model().SetAskBeforeFormatting(imageFile);
    NoteOwnChanges();
    memcard_->setGeometry(40, 161, 262, 298);
    cardBar_->CreateBar(105, this, memcard_, 311, 163);

    std::filesystem::path folder = options_->databaseFolder;
    if (folder.empty())
        folder = settings_->GetDatabaseFolder();
    pcBar_ = new CSkinScrollBar(SkinId::ScrollTrack);
    pcDatabase_ = new PcDatabasePaneWidget(this, folder, pcBar_, this);
    // The PC database's trash takes the same bound as the card backups: the settings' number of
    // items and of days.
    pcDatabase_->Model().Store().Trash().SetBound(cardBackups_->Bound());
    pcDatabase_->setGeometry(396, 161, 262, 298);
    pcBar_->CreateBar(106, this, pcDatabase_, 667, 163);

    onlineBar_ = new CSkinScrollBar(SkinId::ScrollTrackOnline);
    // Both online panes lie on the same rectangle and share one scroll bar. The community pane
    // starts hidden and without the bar; ShowOnlineView moves the bar to whichever pane it shows.
    official_ = new OnlinePaneWidget(this, true, onlineBar_, this);
    community_ = new OnlinePaneWidget(this, false, nullptr, this);
    for (OnlinePaneWidget* pane : {official_, community_})
        pane->setGeometry(226, 506, 262, 298);
    onlineBar_->CreateBar(107, this, official_, 497, 519);
    community_->hide();
    MakeFilterFields();

    for (CSaveBrowserPane* pane : std::initializer_list<CSaveBrowserPane*>{memcard_, pcDatabase_, official_, community_})
        pane->RegisterDropTarget();
    memcard_->EnableLabelEdit(true);
    pcDatabase_->EnableLabelEdit(true);
    AddDragExclusion(memcard_);
    AddDragExclusion(pcDatabase_);

    // Indicators, at rest until something runs.
    auto makeBar = [this](int x, int y) {
        auto* bar = new CSkinProgress(SkinId::ProgressFilled, SkinId::ProgressBusy, SkinId::ProgressEmpty, this);
        bar->move(x, y);
        bar->SetResting(true);
        return bar;
    };
    cardProgress_ = makeBar(34, 134);
    pcProgress_ = makeBar(542, 134);
    onlineProgress_ = makeBar(286, 484);
    for (CSkinProgress* bar : {cardProgress_, pcProgress_, onlineProgress_})
        connect(bar, &CSkinProgress::Clicked, this, &MainDialog::AskToStopTransfer);

    // Buttons.
    auto makeButton = [this](int id, int normal, int x, int y) {
        // Only the first picture id is passed, so a button's three pictures must have consecutive
        // ids in SkinId. Inserting an id between them would give the button a wrong picture.
        auto* button = new CSkinButton(normal, normal + 1, normal + 2, this);
        button->SetControlId(id);
        button->move(x, y);
        connect(button, &CSkinButton::Clicked, this, &MainDialog::OnCommand);
        return button;
    };
    exit_ = makeButton(kCommandExit, SkinId::ExitNormal, 535, 18);
    website_ = makeButton(kCommandWebsite, SkinId::WebsiteNormal, 51, 18);
    settingsButton_ = makeButton(kCommandSettings, SkinId::SettingsNormal, 51, 48);
    hide_ = makeButton(kCommandHide, SkinId::HideNormal, 535, 48);
    // Neither view looks chosen before one is shown: the empty pane says which button to click.
    officialButton_ = makeButton(kCommandOfficial, SkinId::OfficialNormal, 51, 641);
    communityButton_ = makeButton(kCommandCommunity, SkinId::CommunityNormal, 524, 641);
    // The arrows between the card and the PC database.
    toDatabase_ = makeButton(kCommandCardToDatabase, SkinId::ToDatabaseNormal, kArrowX, kArrowToDatabaseY);
    toDatabase_->SetDisabledBitmap(SkinId::ToDatabaseDisabled);
    toCard_ = makeButton(kCommandDatabaseToCard, SkinId::ToCardNormal, kArrowX, kArrowToCardY);
    toCard_->SetDisabledBitmap(SkinId::ToCardDisabled);
    for (CSaveBrowserPane* pane : std::initializer_list<CSaveBrowserPane*>{memcard_, pcDatabase_})
        connect(pane, &CSkinTree::StateChanged, this, &MainDialog::UpdateArrowButtons);

    // Tooltips: the buttons' fixed texts, the panes' texts of the item under the pointer.
    buttonTips_ = new CSkinToolTip(this);
    buttonTips_->SetInitialDelay(500);
    for (CSkinButton* button : {exit_, hide_, settingsButton_, website_})
        buttonTips_->AddTool(button, QString::fromStdString(GetString(button->ControlId())));
    buttonTips_->AddTool(toDatabase_, QStringLiteral("Copy the selected card saves to the PC database"));
    buttonTips_->AddTool(toCard_, QStringLiteral("Copy the selected PC database saves to the card"));
    // An indicator that shows a transfer says what runs, how far, and how to stop it.
    for (CSkinProgress* bar : {cardProgress_, pcProgress_, onlineProgress_})
        buttonTips_->AddTool(bar, [this, bar](const QPoint&) {
            // A bar at rest passes an empty description even during a transfer, so only the bars
            // that are at work name it.
            const bool shows = transferRunning_ && !bar->IsResting();
            return QString::fromStdString(TransferTipText(shows ? transferWhat_ : std::string(), bar->Fraction()));
        });
    paneTips_ = new CSkinToolTip(this);
    paneTips_->SetInitialDelay(500);
    paneTips_->SetAutoPopDelay(48032);
    paneTips_->SetMaxTipWidth(300);
    for (CSaveBrowserPane* pane : std::initializer_list<CSaveBrowserPane*>{memcard_, pcDatabase_, official_, community_})
        paneTips_->AddTool(
            pane, [pane](const QPoint& p) { return TipText(pane->GetTipTextBuffer(p)); },
            [pane](const QPoint& p) { return pane->TipPicture(p); });
    ApplySkinFont(this);

    StartDeviceWatch();

    tick_.setInterval(100);
    connect(&tick_, &QTimer::timeout, this, &MainDialog::Tick);
    tick_.start();

    // Built once, in the order the settings keep.
    pcDatabase_->SetView(SaveView{{}, SaveOrderNamed(settings_->GetPcDatabaseOrder())});
    ApplyOnlineView(SaveOrderNamed(settings_->GetOnlineOrder()));
    UpdateArrowButtons();
}

MainDialog::~MainDialog() {
    // The panes go after this part of the window, and tell of their trees as they go.
    for (QWidget* pane : std::initializer_list<QWidget*>{memcard_, pcDatabase_})
        disconnect(pane, nullptr, this, nullptr);
    tick_.stop();
    watch_.reset();
    // A search reports its end to this window: it must be over before the window's parts go.
    for (OnlinePaneWidget* pane : {official_, community_})
        pane->Model().Cancel();
    // WaitForSearch(0) only polls. Events are served between the polls because a search waits for
    // this thread to take its notices; a plain blocking wait would leave both waiting for each
    // other.
    while (!(official_->Model().WaitForSearch(0) && community_->Model().WaitForSearch(0)))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The transfer reaches this window by blocking calls: serve it until it has ended.
    WaitForTransfer(60000);
    // After a normal end FinishTransfer has already joined the thread and this does nothing. It
    // still has to be called, because destroying a std::thread that is joinable terminates the
    // program.
    JoinTransfer();
    // Card jobs hand their ends to this thread and never wait for it.
    memcard_->Model().WaitForWorkers();
}

void MainDialog::Start() {
    memcard_->Model().StartRefresh();
    if (startHidden_) {
        // Without a tray the window is minimised and not hidden, since no tray icon would be there
        // to bring it back. hidden_ is true in both cases; ToggleHidden follows the same rule.
        hidden_ = true;
        if (TrayAvailable())
            hide();
        else
            showMinimized();
    } else {
        BringToFront();
    }
}

CSkinProgress* MainDialog::Indicator(PaneKind kind) const {
    switch (kind) {
    case kPaneMemcard: return cardProgress_;
    case kPanePcDatabase: return pcProgress_;
    case kPaneOnline: return onlineProgress_;
    // A file has no indicator. Callers may pass the null on: PostFractionToGui, PostRestToGui and
    // SetIndicatorActive all test for it.
    default: return nullptr;
    }
}

CSkinButton* MainDialog::Button(int id) const {
    for (CSkinButton* b :
         {exit_, hide_, settingsButton_, website_, officialButton_, communityButton_, toDatabase_, toCard_})
        if (b->ControlId() == id)
            return b;
    return nullptr;
}

// --- lamp, tick, tray -------------------------------------------------------------------------

void MainDialog::PostLampState(int state) {
    // Posted, so that a caller on another thread leaves the lamp's state, its tick count and the
    // tray icon to the GUI thread.
    PostToGui(this, [this, state] { SetLampState(state); });
}

void MainDialog::SetLampState(int state) {
    lampState_ = state;
    // Starting the count again makes a blinking lamp begin with its lit phase.
    lampTicks_ = 0;
    tray_->ShowTrayIcon(state != 0 ? SkinId::IconCardPresent : SkinId::IconNoCard);
}

void MainDialog::Tick() {
    bool lit = lampLit_;
    // State 0 is dark, 2 is steadily lit, and any other state blinks. There (lampTicks_ + 1) / 4
    // numbers the phases: ticks 0 to 2 give 0 and are lit, 3 to 6 give 1 and are dark, 7 to 10
    // give 2 and are lit again. After the shorter first phase each one lasts four ticks, about 400
    // ms.
    if (lampState_ == 0)
        lit = false;
    else if (lampState_ == 2)
        lit = true;
    else
        lit = ((lampTicks_ + 1) / 4) % 2 == 0;
    ++lampTicks_;
    // Only a change repaints, and only the lamp's place. The rectangle has the size of the lit
    // picture, so the dark one must not be larger.
    if (lit != lampLit_) {
        lampLit_ = lit;
        update(QRect(kLampX, kLampY, lampOn_.width(), lampOn_.height()));
    }
    if (searching_[kViewOfficial])
        officialButton_->PulseStep();
    if (searching_[kViewCommunity])
        communityButton_->PulseStep();
    RunPendingCardWork();
    // Twenty ticks of 100 ms: the image file is looked at about every two seconds, not on each
    // tick.
    if (++stampTicks_ >= 20) {
        stampTicks_ = 0;
        CheckCardImage();
    }
}

void MainDialog::paintEvent(QPaintEvent* event) {
    CSkinDialog::paintEvent(event);
    QPainter painter(this);
    PrepareSkinPainter(painter);
    painter.drawImage(kLampX, kLampY, lampLit_ ? lampOn_ : lampOff_);
}

void MainDialog::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && kVersionHotSpot.contains(event->position().toPoint()))
        ShowVersionBox();
    else
        CSkinDialog::mouseDoubleClickEvent(event);
}

// --- commands ------------------------------------------------------------------------------

void MainDialog::OnCommand(int id) {
    switch (id) {
    case kCommandExit:
        // Set ahead of the attempt; OrderlyEnd takes it back when operations still running refuse
        // the end.
        exitRequested_ = true;
        OrderlyEnd();
        break;
    case kCommandHide: ToggleHidden(); break;
    case kCommandSettings: ShowSettings(); break;
    case kCommandWebsite: OpenWebsite(); break;
    case kCommandOfficial: ShowOnlineView(kViewOfficial); break;
    case kCommandCommunity: ShowOnlineView(kViewCommunity); break;
    case kCommandCardToDatabase: memcard_->SendSave(memcard_->GetSelectedItem(), kPanePcDatabase); break;
    case kCommandDatabaseToCard: pcDatabase_->SendSave(pcDatabase_->GetSelectedItem(), kPaneMemcard); break;
    default: break;
    }
}

bool MainDialog::TrayAvailable() const {
    return options_->trayAvailable ? *options_->trayAvailable : QSystemTrayIcon::isSystemTrayAvailable();
}

void MainDialog::ToggleHidden() {
    if (hidden_) {
        BringToFront();
        return;
    }
    hidden_ = true;
    if (TrayAvailable())
        hide();
    else
        showMinimized();
}

// Minimising raises the same event, but isMinimized() is true by then, so the hidden_ that
// ToggleHidden or Start has just set survives.
void MainDialog::changeEvent(QEvent* event) {
    // Restored from the task bar: no longer put away.
    if (event->type() == QEvent::WindowStateChange && hidden_ && isVisible() && !isMinimized())
        hidden_ = false;
    CSkinDialog::changeEvent(event);
}

void MainDialog::BringToFront() {
    // show() alone would leave a minimised window minimised; showNormal() clears that state.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    hidden_ = false;
}

std::string MainDialog::VersionText() {
    return FormatString(StringId::Version, PENDREL_VERSION_MAJOR, PENDREL_VERSION_MINOR, kBuildDate);
}

void MainDialog::ShowVersionBox() {
    ShowMessage(VersionText(), MessageButtons::Ok);
}

void MainDialog::ShowSettings() {
    // The folder and the card may change: not under a transfer or a pane's own work.
    if (transferRunning_ || !pcDatabase_->isEnabled()) {
        ShowMessage("The settings can be changed when the running transfer has ended.", MessageButtons::Ok);
        return;
    }
    std::shared_ptr<PasswordStore> store =
        options_->passwordStore ? options_->passwordStore() : std::shared_ptr<PasswordStore>(CreateUserPasswordStore());
    CSettingsDialog dialog(this, *settings_, std::move(store), SettingsTarget{settings_->SourceFile()}, VersionText());
    if (dialog.DoModal() != SkinResult::Ok)
        return;
    // The dialog has stored the settings itself by now; Written() tells which keys changed, and
    // only their consequences are carried out.
    ApplySettings(dialog.Written());
}

void MainDialog::ApplySettings(const SettingsFormCheck& written) {
    // Comes first, because the getters below must return what the dialog has just written.
    settings_->Reload();
    // The card's saves carry the creator from the card read: read it again with the new one.
    if ((written.Changed(SettingsKey::FriendlyUsername) || written.Changed(SettingsKey::EmailAddress)) &&
        memcard_->Model().IsCardLoaded())
        RequestCardRefresh();
    // Asked again although ShowSettings has asked: events ran while the dialog was open, and a
    // worker may have taken the pane since.
    if (written.Changed(SettingsKey::DatabaseFolder) && pcDatabase_->isEnabled()) {
        const std::string folder = settings_->GetDatabaseFolder();
        if (!OpenDatabaseFolder(folder))
            ShowMessage(GetString(StringId::CannotOpenDatabase), MessageButtons::Ok);
        pcDatabase_->SetFolder(folder);
    }
    if (written.Changed(SettingsKey::CardImage)) {
        const std::string image = settings_->GetCardImage();
        SwitchCardSource(image.empty() ? std::nullopt : std::optional<std::string>(image), true);
    }
    if (written.Changed(SettingsKey::ConfigUrl)) {
        OnlinePaneWidget* shown = OnlineWidget(onlineView_ == kViewOfficial);
        // Noted before Forget() is called on the lists. It becomes startSearch below, so the shown
        // list is searched again only if it had been read from the old service.
        const bool wasRead = shown->Model().IsListValid();
        urls_->Forget();
        for (OnlinePaneWidget* pane : {official_, community_}) {
            pane->Model().Forget();
            pane->UpdateScrollBar();
            pane->update();
        }
        // The shown list is read again at once from the new service, the other when shown (no
        // list was shown before a view was chosen).
        if (viewChosen_)
            ShowOnlineView(onlineView_, wasRead);
    }
}

void MainDialog::OpenWebsite() {
    const std::string url = settings_->GetWebsiteUrl();
    if (url.empty())
        return;
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url))))
        ShowMessage("No web browser could be started to show " + url + ".", MessageButtons::Ok);
}

// A transfer calls this with startSearch false: the community pane comes into view during the run
// without a search being started on it.
void MainDialog::ShowOnlineView(int view, bool startSearch) {
    OnlinePaneWidget* shown = view == kViewOfficial ? official_ : community_;
    OnlinePaneWidget* other = view == kViewOfficial ? community_ : official_;
    other->hide();
    // The bar is taken from the pane going out of view before the other one gets it, so that two
    // panes do not move the same bar.
    other->SetScrollBar(nullptr);
    shown->SetScrollBar(onlineBar_);
    onlineBar_->SetBuddy(shown);
    shown->show();
    shown->UpdateScrollBar();
    onlineView_ = view;
    viewChosen_ = true;
    UpdateViewButtons();
    // The pane's own rule keeps a valid or busy list from searching again.
    if (startSearch && shown->isEnabled())
        shown->Model().StartSearch();
}

void MainDialog::UpdateViewButtons() {
    if (!viewChosen_) {
        officialButton_->SetBitmaps(SkinId::OfficialNormal, SkinId::OfficialHover, SkinId::OfficialPressed);
        communityButton_->SetBitmaps(SkinId::CommunityNormal, SkinId::CommunityHover, SkinId::CommunityPressed);
    } else if (onlineView_ == kViewOfficial) {
        officialButton_->SetBitmaps(SkinId::OfficialOnNormal, SkinId::OfficialOnHover, SkinId::OfficialOnPressed);
        communityButton_->SetBitmaps(SkinId::CommunityNormal, SkinId::CommunityHover, SkinId::CommunityPressed);
    } else {
        officialButton_->SetBitmaps(SkinId::OfficialNormal, SkinId::OfficialHover, SkinId::OfficialPressed);
        communityButton_->SetBitmaps(SkinId::CommunityOnNormal, SkinId::CommunityOnHover, SkinId::CommunityOnPressed);
    }
    // Only the shown view's button stays pressed (a search's pulse ends on the pressed picture);
    // one the mouse holds down is left alone.
    CSkinButton* shown = onlineView_ == kViewOfficial ? officialButton_ : communityButton_;
    // Until a view is chosen onlineView_ has no meaning for the buttons, so viewChosen_ is tested
    // first and either button may be released.
    for (CSkinButton* button : {officialButton_, communityButton_})
        if ((!viewChosen_ || button != shown) && button->GetState() == CSkinButton::Pressed && !button->HasPressedFlag())
            button->SetState(CSkinButton::Normal);
}

void MainDialog::OnSearchNotice(bool official, bool started) {
    CSkinButton* button = official ? officialButton_ : communityButton_;
    // Tick reads this flag and steps the button's pulse while it is set; it is kept per view, as
    // both lists can be searching at once.
    searching_[official ? kViewOfficial : kViewCommunity] = started;
    if (started) {
        button->StartPulse();
        return;
    }
    // The pulse ends on the pressed picture: right for the shown view's button only.
    button->StopPulse();
    UpdateViewButtons();
}

bool MainDialog::EditSaveDetails(SaveDescription& description, const QImage& picture) {
    CSaveDetailsDialog dialog(this, description);
    dialog.SetPicture(picture);
    // The description is written only after Ok, so a cancelled dialog leaves the caller's copy as
    // it was.
    if (dialog.DoModal() != SkinResult::Ok)
        return false;
    description.saveName = dialog.GetSaveName();
    description.comments = dialog.GetComments();
    return true;
}

// --- orderly end -----------------------------------------------------------------------------

void MainDialog::closeEvent(QCloseEvent* event) {
    // Ignored in every case: the closing itself is done by OrderlyEnd through done(0), so a
    // refused end leaves the window open.
    event->ignore();
    if (!ended_)
        OrderlyEnd();
}

// True once the window has ended, false when the end was refused. Searches are cancelled and
// waited for; whatever is still counted after that refuses the end. If the user agrees to stop a
// running transfer, the answer is still false, and FinishTransfer calls this again when the worker
// is through.
bool MainDialog::OrderlyEnd() {
    if (ended_)
        return true;
    if (ActiveOperationCount::Get() != 0) {
        // Indexed by IsOfficial(): 0 is the community pane, 1 the official one. Only the panes
        // whose search was cancelled here are given back after a refusal; one held by something
        // else stays disabled.
        bool cancelled[2] = {false, false};
        for (OnlinePaneWidget* pane : {community_, official_}) {
            if (pane->Model().IsSearchRunning()) {
                cancelled[pane->IsOfficial()] = true;
                pane->Model().Cancel();
            }
        }
        // A search hands its notices to this thread and waits for them: keep serving it.
        while (!(official_->Model().WaitForSearch(0) && community_->Model().WaitForSearch(0))) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            official_->Model().WaitForSearch(50);
            community_->Model().WaitForSearch(50);
        }
        // Serves the calls the ended searches may have left in the queue before the count is read
        // again.
        QCoreApplication::processEvents();
        const int count = ActiveOperationCount::Get();
        if (count != 0) {
            // Refused: the program goes on, and with it the card pane's renames.
            exitRequested_ = false;
            // The program goes on: a cancelled search would otherwise leave its pane disabled.
            for (OnlinePaneWidget* pane : {community_, official_}) {
                if (!cancelled[pane->IsOfficial()])
                    continue;
                if (transferRunning_ && transferUsesOnline_)
                    transferDisabled_.push_back(pane); // the transfer gives it back at its end
                else
                    pane->SetEnabledFromAnyThread(true);
            }
            const std::string running =
                FormatString(count == 1 ? StringId::OneOperationRunning : StringId::OperationsRunning, count);
            // A transfer can be stopped: offer that, and end once it has stopped.
            if (transferRunning_ && !transferCancel_) {
                // transferRunning_ is tested again after the answer because FinishTransfer can run
                // while the box is open. An endAfterTransfer_ set after that would stay set until
                // the next transfer and end the program when that one finishes.
                if (ShowMessage(running + ".\r\n" + GetString(StringId::StopTransferAndClose), MessageButtons::YesNo) ==
                        MessageAnswer::Yes &&
                    transferRunning_) {
                    transferCancel_ = true;
                    for (OnlinePaneWidget* pane : {official_, community_})
                        pane->Model().CancelTransfer();
                    endAfterTransfer_ = true;
                }
                return false;
            }
            // Reached without a transfer, and also when a stop was already asked for, so the
            // question to stop is not repeated.
            ShowMessage(running, MessageButtons::Ok);
            return false;
        }
    }
    // Set before the window is closed: from here on closeEvent does no more than ignore the event,
    // and another call returns at once.
    ended_ = true;
    tick_.stop();
    watch_.reset();
    done(0);
    emit Ended();
    return true;
}

// --- transfers -----------------------------------------------------------------------------

QWidget* MainDialog::PaneOf(PaneKind kind) const {
    switch (kind) {
    case kPaneMemcard: return memcard_;
    case kPanePcDatabase: return pcDatabase_;
    // Only the pane on view, which is enough for asking whether it is enabled and for giving it
    // the focus. BeginTransfer disables both online panes by itself.
    case kPaneOnline: return onlineView_ == kViewOfficial ? official_ : community_;
    default: return nullptr;
    }
}

std::optional<TransferBatch> MainDialog::ChosenBatch(PaneKind source) const {
    TransferBatch batch;
    if (source == kPaneMemcard && memcard_->IsChosenBatch())
        batch.cardSaves = memcard_->ChosenSaves();
    else if (source == kPaneOnline && OnlineWidget(onlineView_ == kViewOfficial)->IsChosenBatch())
        batch.onlineSaves = OnlineWidget(onlineView_ == kViewOfficial)->ChosenSaves();
    else if (source == kPanePcDatabase && pcDatabase_->IsChosenBatch())
        batch.files = pcDatabase_->ChosenArchives();
    // Nothing was filled in, so no batch is chosen; the empty result makes BeginTransfer treat the
    // request as a single save.
    if (batch.Count() == 0)
        return std::nullopt;
    return batch;
}

void MainDialog::StartTransfer(PaneKind destination, PaneKind source) {
    TransferRequest request{destination, source, false, {}, std::nullopt};
    request.batch = ChosenBatch(source);
    if (request.batch && destination == kPaneOnline) {
        ShowMessage(kOneUploadAtATime, MessageButtons::Ok);
        return;
    }
    BeginTransfer(request);
}

void MainDialog::StartFilesTransfer(PaneKind destination, const std::vector<std::string>& files, bool fromPcDatabase) {
    if (destination == kPaneOnline) {
        ShowMessage(kOneUploadAtATime, MessageButtons::Ok);
        return;
    }
    TransferRequest request{destination, fromPcDatabase ? kPanePcDatabase : kPaneFile, true, {}, std::nullopt};
    // With a batch present BeginTransfer neither asks its overwrite question nor looks at a pane's
    // drag source.
    request.batch = TransferBatch{};
    request.batch->files = files;
    request.batch->confirm = !fromPcDatabase;
    BeginTransfer(request);
}

void MainDialog::ExportSavesToFolder(PaneKind source) {
    // The choice is read before the folder dialog opens, so the request keeps these saves whatever
    // is selected later. A transfer started in the meantime is caught by BeginTransfer, which
    // tests transferRunning_ again.
    std::optional<TransferBatch> batch = ChosenBatch(source);
    if (!batch || !CanTransferTo(kPaneFile))
        return;
    FileChoice choice;
    choice.kind = FileChoiceKind::ExistingFolder;
    choice.title = QStringLiteral("Export saves to folder");
    choice.start = QDir::homePath();
    const QString chosen = ChooseFile(this, choice);
    if (chosen.isEmpty())
        return;
    // The PC database's saves already lie in archive files, so that source counts as a file; the
    // card and the online pane do not.
    TransferRequest request{kPaneFile, source, source == kPanePcDatabase, {}, std::nullopt};
    request.target = QFileInfo(chosen).absoluteFilePath().toStdString();
    request.batch = std::move(batch);
    BeginTransfer(request);
}

void MainDialog::StartFileTransfer(PaneKind destination, const std::string& path, bool fromPcDatabase) {
    BeginTransfer(TransferRequest{destination, fromPcDatabase ? kPanePcDatabase : kPaneFile, true, path, std::nullopt});
}

void MainDialog::BeginTransfer(const TransferRequest& request) {
    // One transfer at a time: the panes a second one would use may not be the disabled ones.
    if (transferRunning_)
        return;
    // A hook that returns false ends the request here, before a question is asked, a pane disabled
    // or a thread started.
    if (transferHook_ && !transferHook_(request))
        return;
    TransferRequest job = request;
    if (request.destination == kPaneMemcard && request.fromFile && !request.batch) {
        // The tree shows the save the file holds: the overwrite question is asked here, before
        // anything starts; No starts nothing.
        const auto folders = ArchiveSaveFolders(request.path);
        // When no folders can be told from the archive there is no row to look for, and no
        // question is asked at this point.
        TreeItem* existing = folders ? memcard_->Model().FindSaveNode(folders->first, folders->second) : nullptr;
        if (existing) {
            MemcardPane& card = memcard_->Model();
            const MemcardItem* save = card.ItemOf(existing);
            const MemcardItem* title = card.ItemOf(card.Tree().GetParentItem(existing));
            if (ShowMessage(OverwriteQuestion(save ? save->displayName : std::string(),
                                              title ? title->displayName : std::string()),
                            MessageButtons::YesNo) != MessageAnswer::Yes)
                return;
            job.overwrite = OverwriteAnswer::Yes;
        }
    }
    std::vector<QWidget*> involved;
    for (PaneKind kind : {request.destination, request.source}) {
        switch (kind) {
        case kPaneMemcard: involved.push_back(memcard_); break;
        case kPanePcDatabase: involved.push_back(pcDatabase_); break;
        case kPaneOnline:
            // Both online panes and their view buttons are taken, not just the pane on view, so
            // the user cannot switch the view or start a search while the transfer runs.
            involved.insert(involved.end(), {official_, community_, officialButton_, communityButton_});
            break;
        default: break;
        }
    }
    // Only what this transfer disabled is enabled at its end: a pane another worker holds (a
    // search filling its tree) stays with that worker, which enables it when it is done.
    transferDisabled_.clear();
    for (QWidget* w : involved) {
        // Testing before disabling also keeps the list free of duplicates: with the same pane as
        // source and destination, the second round finds it disabled and does not add it again.
        if (w->isEnabled())
            transferDisabled_.push_back(w);
        w->setEnabled(false);
    }
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // thread must be joined before transferThread_ gets a new one.
    JoinTransfer();
    transferRunning_ = true;
    transferCancel_ = false;
    UpdateArrowButtons();
    // A stop of an earlier transfer may still be set in the online models; it has to be cleared
    // before the worker starts, or the new transfer could stop at once.
    for (OnlinePaneWidget* pane : {official_, community_})
        pane->Model().ResetTransferCancel();
    transferUsesCard_ = request.destination == kPaneMemcard || request.source == kPaneMemcard;
    transferUsesOnline_ = request.destination == kPaneOnline || request.source == kPaneOnline;
    // Looked up here, on the GUI thread, and copied into the job, so the worker does not depend on
    // what is dragged or selected later.
    if (request.source == kPaneMemcard && !request.fromFile && !request.batch)
        job.cardSave = memcard_->Model().SaveOf(memcard_->Model().DragSource());
    std::string shownName;
    if (request.source == kPaneOnline && !request.fromFile && !request.batch) {
        const OnlinePane& source = OnlineWidget(onlineView_ == kViewOfficial)->Model();
        if (const OnlineItem* item = source.ItemOf(source.GetDragSource()))
            shownName = item->name;
    }
    transferWhat_ = TransferDescription(job, shownName);

    TransferParts parts;
    parts.card = &memcard_->Model();
    parts.pcDatabase = &pcDatabase_->Model();
    // Settled at the start: the worker keeps this model even when showCommunity changes the view
    // during the run.
    parts.online = &(onlineView_ == kViewOfficial ? official_ : community_)->Model();
    parts.community = &community_->Model();
    parts.progress = [this](PaneKind place, float fraction) { PostFractionToGui(Indicator(place), fraction); };
    parts.indicator = [this](PaneKind place, bool active) { SetIndicatorActive(Indicator(place), active); };
    // This one waits for the GUI thread, while progress is only posted. The GUI thread must
    // therefore go on serving events during a transfer, which is why WaitForTransfer runs events
    // and does not simply join.
    parts.showCommunity = [this] { SendToGui(this, [this] { ShowOnlineView(kViewCommunity, false); }); };
    parts.toCardPane = [pane = memcard_](std::function<void()> change) { PostToGui(pane, std::move(change)); };
    // The worker reads the flag through this pointer, so the window must outlive the thread; the
    // destructor joins it for that reason.
    parts.stop = &transferCancel_;
    transferThread_ = std::thread([this, job, parts = std::move(parts)] {
        Transfer(parts).Run(job);
        // Posting this is the last thing the thread does, so the join in FinishTransfer has next
        // to nothing to wait for.
        PostToGui(this, [this, d = job.destination] { FinishTransfer(d); });
    });
}

bool MainDialog::CanTransferTo(PaneKind destination) const {
    if (transferRunning_)
        return false;
    // A file has no pane that could be busy: only a running transfer stands in the way of an
    // export.
    if (destination == kPaneFile)
        return true;
    const QWidget* pane = PaneOf(destination);
    return pane && pane->isEnabled();
}

void MainDialog::ExportSaveToFile(PaneKind source, const std::string& archive, const std::string& saveName) {
    if (!CanTransferTo(kPaneFile))
        return;
    FileChoice choice;
    choice.kind = FileChoiceKind::SaveFile;
    choice.title = QStringLiteral("Export save to file");
    choice.start = QDir::homePath() + QLatin1Char('/') + QString::fromStdString(ExportFileName(saveName));
    choice.filter = QStringLiteral("Save archives (*.zip);;All files (*)");
    choice.suffix = QStringLiteral("zip");
    const QString chosen = ChooseFile(this, choice);
    if (chosen.isEmpty())
        return;
    const QString path = QFileInfo(chosen).absoluteFilePath();
    // A card save comes without an archive: BeginTransfer takes it from the card pane's drag
    // source, which must name the wanted row by then. Any other source is read from the archive's
    // path.
    TransferRequest request{kPaneFile, source, source != kPaneMemcard, archive, std::nullopt};
    request.target = path.toStdString();
    BeginTransfer(request);
}

void MainDialog::ShowInFileManager(const std::string& file) {
    // The folder is opened and not the file, which the system would hand to the application for
    // archives.
    const QString folder = QFileInfo(QString::fromStdString(file)).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        ShowMessage("No file manager could be started to show " + folder.toStdString() + ".",
                    MessageButtons::Ok);
}

// Each arrow needs its source pane enabled, a save or a batch chosen in it, and a destination that
// is free. The order of the tests counts: && stops at a disabled pane, before its model is read.
void MainDialog::UpdateArrowButtons() {
    if (!toDatabase_ || !toCard_)
        return;
    // A disabled pane's tree belongs to its worker: it is not looked at then.
    toDatabase_->setEnabled(memcard_->isEnabled() &&
                            (memcard_->Model().SaveOf(memcard_->GetSelectedItem()) || memcard_->IsChosenBatch()) &&
                            CanTransferTo(kPanePcDatabase));
    toCard_->setEnabled(pcDatabase_->isEnabled() &&
                        (!pcDatabase_->ArchiveOf(pcDatabase_->GetSelectedItem()).empty() ||
                         pcDatabase_->IsChosenBatch()) &&
                        CanTransferTo(kPaneMemcard));
}

void MainDialog::SetIndicatorActive(CSkinProgress* bar, bool active) {
    if (!bar)
        return;
    if (!active) {
        PostRestToGui(bar);
        return;
    }
    // Both changes travel in one call, so the bar is not painted between them; setting 0 first
    // clears what an earlier transfer left.
    PostToGui(bar, [bar] {
        bar->SetFraction(0.0);
        bar->SetBusyLook(true);
    });
}

// Runs on the GUI thread as the last step of each transfer. Enabling comes before setFocus(),
// because a disabled widget cannot take the focus, and the flags are cleared before
// UpdateArrowButtons, because CanTransferTo reads transferRunning_.
void MainDialog::FinishTransfer(PaneKind destination) {
    for (QWidget* w : transferDisabled_)
        w->setEnabled(true);
    transferDisabled_.clear();
    JoinTransfer();
    transferRunning_ = false;
    transferWhat_.clear();
    transferUsesCard_ = false;
    transferUsesOnline_ = false;
    UpdateArrowButtons();
    if (QWidget* pane = PaneOf(destination))
        pane->setFocus();
    // Called here as well as by Tick, so card work that is waiting can go on at once.
    RunPendingCardWork();
    if (endAfterTransfer_) {
        // Cleared before the attempt: if the end is refused again, the next transfer does not try
        // to close the window.
        endAfterTransfer_ = false;
        exitRequested_ = true;
        OrderlyEnd();
    }
}

void MainDialog::AskToStopTransfer() {
    if (!transferRunning_ || transferCancel_)
        return;
    // Events run while the question stands, so the transfer can end by itself; a Yes that comes
    // after that has nothing to stop.
    if (ShowMessage(kStopTransferQuestion, MessageButtons::YesNo) != MessageAnswer::Yes || !transferRunning_)
        return;
    // The worker sees the flag through parts.stop. The online models do not share it and are told
    // separately.
    transferCancel_ = true;
    for (OnlinePaneWidget* pane : {official_, community_})
        pane->Model().CancelTransfer();
}

std::vector<QWidget*> MainDialog::FocusOrder() const {
    // Gathered anew on each call, so the online pane out of view and arrows that are disabled drop
    // out by themselves.
    std::vector<QWidget*> stops;
    for (QWidget* w : findChildren<QWidget*>()) {
        // Not the controls of the dialogs and boxes this window owns.
        if (w->window() != this || !w->isVisibleTo(this) || !w->isEnabled())
            continue;
        if (qobject_cast<CSkinTree*>(w) || qobject_cast<CSkinButton*>(w))
            stops.push_back(w);
    }
    return InScreenOrder(stops, this);
}

bool MainDialog::focusNextPrevChild(bool next) {
    // With no stop to go to, false tells Qt that the focus was not moved.
    QWidget* target = NextInOrder(FocusOrder(), focusWidget(), next);
    if (!target)
        return false;
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
    // While a transfer runs Escape asks to stop it and does not reach the base class; a stop
    // already asked for makes the key do nothing.
    if (event->key() == Qt::Key_Escape && transferRunning_) {
        AskToStopTransfer();
        return;
    }
    if (event->matches(QKeySequence::Undo)) {
        UndoLast();
        return;
    }
    CSkinDialog::keyPressEvent(event);
}

void MainDialog::JoinTransfer() {
    // joinable() is false for a thread never started or already joined, so this may be called at
    // any time and more than once.
    if (transferThread_.joinable())
        transferThread_.join();
}

// Must run on the GUI thread: the loop ends when processEvents runs the posted FinishTransfer,
// which clears transferRunning_. False means the time ran out with the transfer still going. The
// time is looked at only between rounds of events, so a long call being served can overrun it.
bool MainDialog::WaitForTransfer(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (transferRunning_) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
