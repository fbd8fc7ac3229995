/*
 * Shows one of the two online lists and links its model with the window: clicks, keys, menu and
 * drags become searches, downloads or uploads. The search and transfer workers reach the pane
 * through a nested host, which either posts a change to the GUI thread or sends it and waits. A
 * disabled pane's tree is a worker's, so painting does not read it then, and a scroll asked for
 * meanwhile is noted and done once the pane is enabled again. Filter and order are not kept here
 * alone: a new order goes to the window, which applies it to both lists.
 */
#include "app/OnlinePaneWidget.h"

#include <QDrag>
#include <QEvent>
#include <QMimeData>
#include <QPainter>

#include <atomic>

#include "app/ActiveOperationCount.h"
#include "app/DragFormats.h"
#include "app/GuiInvoke.h"
#include "app/PaneHost.h"
#include "app/PaneMenu.h"
#include "dialogs/CSaveDetailsDialog.h"
#include "dialogs/CSubmitSaveDialog.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

// Reduces what a drag carries to what the model needs. Parts the drag lacks keep their defaults,
// and of the PC database's owner only the fact that there is one is passed on.
OnlineDropOffer MakeOnlineDropOffer(const DragCarries& carries) {
    OnlineDropOffer offer;
    if (carries.memcardOwner)
        offer.memcardWindow = *carries.memcardOwner;
    if (carries.files)
        offer.files = *carries.files;
    offer.fromPcDatabase = carries.pcDatabaseOwner.has_value();
    return offer;
}

class OnlinePaneWidget::Host : public OnlineHost {
public:
    explicit Host(OnlinePaneWidget* pane) : pane_(pane) {}

    void SearchNotice(bool started) override {
        // Sent, not posted: the search goes on only after the window has dealt with the notice.
        SendToGui(pane_, [pane = pane_, started] { pane->main_->OnSearchNotice(pane->IsOfficial(), started); });
    }
    void SetPaneEnabled(bool enabled) override {
        pane_->SetEnabledFromAnyThread(enabled);
        // The scroll bar is a widget of its own and may be missing, so it is switched separately
        // from the pane, on the GUI thread.
        PostToGui(pane_, [pane = pane_, enabled] {
            if (pane->ScrollBar())
                pane->ScrollBar()->setEnabled(enabled);
        });
    }
    // The search asks for this while it fills the tree: a disabled pane scrolls when enabled again.
    // Asked once per line of a reply: one posted call at a time is enough.
    void ScrollToTop() override {
        // The exchange gives the old value, so only the first caller posts. If a reply of 100
        // lines asks 100 times before the GUI thread gets to it, one call is posted and 99 return
        // here.
        if (scrollPosted_.exchange(true))
            return;
        PostToGui(pane_, [this, pane = pane_] {
            // Cleared before the scroll, so that a request that comes in during it posts a new
            // call and is not lost.
            scrollPosted_.store(false);
            if (pane->isEnabled())
                pane->ScrollToTopKeepingSelection();
            else
                pane->scrollToTopPending_ = true;
        });
    }
    void IncrementActiveOperations() override { ActiveOperationCount::Increment(); }
    void DecrementActiveOperations() override { ActiveOperationCount::Decrement(); }
    void ShowDetails(const SaveDescription& description, const std::shared_ptr<const Picture>& picture) override {
        CSaveDetailsDialog dialog(pane_->window(), description);
        // A save of the online list can be looked at but not edited, so no description comes back.
        dialog.SetReadOnly(true);
        dialog.SetPicture(pane_->LargeImage(picture));
        dialog.DoModal();
    }
    void StartTransfer(PaneKind destinationKind, PaneKind sourceKind) override {
        pane_->main_->StartTransfer(destinationKind, sourceKind);
    }
    void StartFileTransfer(PaneKind destinationKind, const std::string& path, bool fromPcDatabase) override {
        pane_->main_->StartFileTransfer(destinationKind, path, fromPcDatabase);
    }
    // The tree is the GUI thread's: the search's list and an upload's save are shown there.
    void PostToTree(std::function<void()> change) override { PostToGui(pane_, std::move(change)); }
    void SendToTree(std::function<void()> change) override { SendToGui(pane_, std::move(change)); }

private:
    OnlinePaneWidget* pane_;
    std::atomic<bool> scrollPosted_{false};
};

OnlinePaneWidget::OnlinePaneWidget(PaneHost* main, bool official, CSkinScrollBar* bar, QWidget* parent)
    : AppPane(bar, SkinId::OnlinePaneBackground, SkinId::StripEnabled, SkinId::StripDisabled, parent),
      main_(main), host_(std::make_unique<Host>(this)),
      model_(std::make_unique<OnlinePane>(official, main->Urls(), main->Settings(), main->OwnerHandle())) {
    AttachModel(&model_->Tree());

    model_->SetHost(host_.get());
    // The upload asks for the name and comments on the GUI thread; the transfer waits.
    model_->SetSubmitDialog([this](const SaveDescription& description) {
        // Filled by reference from the GUI thread, which works only because SendToGui waits for
        // the dialog to close; a posted call would write to a variable that is gone. It stays
        // empty when the dialog is cancelled, which tells the upload that there is no submission.
        std::optional<OnlinePane::Submission> result;
        SendToGui(this, [&] {
            CSubmitSaveDialog dialog(window(), description, main_->Settings().GetRegion());
            if (dialog.DoModal() == SkinResult::Ok)
                result = OnlinePane::Submission{dialog.GetSaveName(), dialog.GetComments()};
        });
        return result;
    });
}

OnlinePaneWidget::~OnlinePaneWidget() {
    // The search's worker only posts to this window: it ends (with the model) without being
    // served, and what it posted goes with the window.
    model_->Cancel();
    // The base class outlives the model and must not keep a pointer to its tree.
    AttachModel(nullptr);
}

void OnlinePaneWidget::changeEvent(QEvent* event) {
    AppPane::changeEvent(event);
    // Only the change to enabled counts, and only if a scroll was put off. The flag is cleared
    // first, so one request scrolls once.
    if (event->type() == QEvent::EnabledChange && isEnabled() && scrollToTopPending_) {
        scrollToTopPending_ = false;
        ScrollToTopKeepingSelection();
    }
}

void OnlinePaneWidget::ScrollToTopKeepingSelection() {
    // First to the top, then down again only as far as the selection needs. The scroll bar comes
    // last, to show the final position.
    SetScrollPosition(0);
    // A list read again keeps its selection (see OnlinePane::Search): it stays in view.
    EnsureVisible();
    UpdateScrollBar();
}

// With the keyboard focus the two plain hints are replaced by one that also names the Enter key,
// as OnKeyWithoutSelection answers it. Other texts, such as a search's message, pass unchanged.
std::string OnlinePaneWidget::ShownEmptyText() const {
    const std::string text = model_->EmptyText();
    if (hasFocus() && (text == OnlinePane::kHintOfficial || text == OnlinePane::kHintCommunity))
        return std::string("Press Enter or click on the ") + (IsOfficial() ? "official" : "community") +
               " button to see the saves";
    return text;
}

// Enter opens this pane's list as its button would, but only while no valid list is shown and the
// model is not busy. False leaves the key to the caller.
bool OnlinePaneWidget::OnKeyWithoutSelection(int key) {
    if ((key != Qt::Key_Return && key != Qt::Key_Enter) || model_->IsListValid() || model_->IsBusy())
        return false;
    main_->ShowOnlineView(IsOfficial() ? PaneHost::kViewOfficial : PaneHost::kViewCommunity);
    return true;
}

void OnlinePaneWidget::paintEvent(QPaintEvent* event) {
    AppPane::paintEvent(event);
    const std::string text = ShownEmptyText();
    if (text.empty())
        return;
    QPainter painter(this);
    painter.setFont(SkinUiFont());
    painter.setPen(SkinColour::Text);
    // The text wraps to the pane's width, so its own line breaks become spaces.
    const QString line = QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    // In the middle of a pane with no rows at all; otherwise below the list's first row, where
    // the database's name stands once a list is read. (A disabled pane's tree is a worker's.)
    if (isEnabled() && Model().Tree().GetShownRowCount() == 0)
        painter.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignCenter | Qt::TextWordWrap, line);
    else
        painter.drawText(QRect(10, 24, width() - 20, 60), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, line);
}

std::shared_ptr<const Picture> OnlinePaneWidget::PictureOf(const TreeItem* item) const {
    return model_->PictureOf(item);
}

std::string OnlinePaneWidget::GetTipText(QPoint point) {
    return model_->GetTipText(HitTest(point));
}

// The same rule as in the card pane: the item's kind as a number, or -1 for a row without an item.
std::vector<TreeItem*> OnlinePaneWidget::ChosenSaveRows() const {
    return AppPane::ChosenSaveRows([this](const TreeItem* row) {
        const OnlineItem* item = model_->ItemOf(row);
        return item ? int(item->kind) : -1;
    });
}

std::vector<TransferBatch::OnlineSave> OnlinePaneWidget::ChosenSaves() const {
    std::vector<TransferBatch::OnlineSave> saves;
    for (const TreeItem* row : ChosenSaveRows()) {
        const OnlineItem* item = model_->ItemOf(row);
        // The id is what the transfer needs to fetch the save; the label, made of save and game
        // name, is for messages.
        saves.push_back({item->saveId, SaveLabel(item->name, item->description.gameName)});
    }
    return saves;
}

bool OnlinePaneWidget::IsChosenBatch() const {
    return IsBatch(ChosenSaveRows(), model_->Tree().GetChosenItems());
}

// Refresh is in the menu wherever the click falls. The rows for downloads depend on the node: a
// batch if it is one of several chosen rows, a single save otherwise, and nothing for other rows
// or empty space.
void OnlinePaneWidget::ShowContextMenu(QPoint point) {
    if (!model_->HasContextMenu())
        return;
    PaneMenuEntries entries{{OnlinePane::kRefreshCommand, QStringLiteral("Refresh")}};
    TreeItem* node = HitTest(point);
    const OnlineItem* item = model_->ItemOf(node);
    if (item && node->IsChosen() && IsChosenBatch()) {
        // A click within a batch must keep the other rows chosen, while the single save below is
        // selected by itself.
        SelectKeepingChoice(node);
        const int count = int(ChosenSaveRows().size());
        entries.insert(entries.end(), {{SaveMenu::kDownloadToCard, QStringLiteral("Download %1 saves to card").arg(count),
                                        main_->CanTransferTo(PaneKind::Memcard)},
                                       {SaveMenu::kDownloadToDatabase,
                                        QStringLiteral("Download %1 saves to PC database").arg(count),
                                        main_->CanTransferTo(PaneKind::PcDatabase)}});
    } else if (item && item->kind == OnlineSaveItem) {
        SelectItem(node);
        entries.insert(entries.end(),
                       {{SaveMenu::kDetails, QStringLiteral("Details\u2026")},
                        {SaveMenu::kDownloadToCard, QStringLiteral("Download to card"),
                         main_->CanTransferTo(PaneKind::Memcard)},
                        {SaveMenu::kDownloadToDatabase, QStringLiteral("Download to PC database"),
                         main_->CanTransferTo(PaneKind::PcDatabase)}});
    }
    AddSortEntries(entries, View().order, QStringLiteral("Rank"));
    const int command = ChooseFromPaneMenu(this, entries, mapToGlobal(point));
    // The sort entries are tested first, since their numbers are not among the cases below. The
    // window stores the order and gives it to both online lists.
    if (const std::optional<SaveOrder> order = ChosenOrder(command)) {
        main_->RememberSaveOrder(PaneKind::Online, *order);
        return;
    }
    switch (command) {
    case 0: break;
    case SaveMenu::kDetails: model_->OnItemActivate(node); break;
    case SaveMenu::kDownloadToCard: SendSave(node, PaneKind::Memcard); break;
    case SaveMenu::kDownloadToDatabase: SendSave(node, PaneKind::PcDatabase); break;
    // What is left, Refresh among it, is the model's own command.
    default: model_->OnContextCommand(command); break;
    }
}

bool OnlinePaneWidget::SendSave(TreeItem* save, PaneKind destination) {
    // What the drop on that pane would do with the save the drag would carry.
    if (IsChosenBatch() && isEnabled() && main_->CanTransferTo(destination)) {
        main_->StartTransfer(destination, PaneKind::Online);
        return true;
    }
    if (!isEnabled() || !main_->CanTransferTo(destination) || !model_->CanStartDrag(save))
        return false;
    main_->StartTransfer(destination, PaneKind::Online);
    return true;
}

void OnlinePaneWidget::OnItemActivate(TreeItem* item) {
    model_->OnItemActivate(item);
}

bool OnlinePaneWidget::CanStartDrag(QPoint point) {
    TreeItem* node = HitTest(point);
    // Several chosen rows go together, from any of them.
    if (node && node->IsChosen() && IsChosenBatch())
        return true;
    return model_->CanStartDrag(node);
}

// Names only the format and the owner window; the saves are not in the data.
std::unique_ptr<QMimeData> OnlinePaneWidget::DragData() const {
    return MakeDragData(DragFormat::Online, main_->OwnerHandle());
}

void OnlinePaneWidget::StartDrag() {
    // Without a batch there must be a source noted by the model, which is then selected. Several
    // chosen rows stay as they are.
    if (!IsChosenBatch()) {
        if (!model_->GetDragSource())
            return;
        SelectItem(model_->GetDragSource());
    }
    auto* drag = new QDrag(this);
    // Ownership of the data passes to the drag, and Qt removes the drag object after use.
    drag->setMimeData(DragData().release());
    drag->exec(Qt::CopyAction);
}

Qt::DropAction OnlinePaneWidget::OnDragEnter(QWidget*, const QMimeData* data, DragKeyState, QPoint) {
    // A disabled pane belongs to a worker: nothing may start from it.
    if (!isEnabled())
        return Qt::IgnoreAction;
    return model_->OnDragEnter(MakeOnlineDropOffer(ReadDragCarries(data))) ? Qt::CopyAction : Qt::IgnoreAction;
}

Qt::DropAction OnlinePaneWidget::OnDragOver(QWidget*, const QMimeData*, DragKeyState, QPoint) {
    // The data is not read again for each move: the model answers from what it was given in
    // OnDragEnter.
    return model_->OnDragOver() ? Qt::CopyAction : Qt::IgnoreAction;
}

bool OnlinePaneWidget::OnDrop(QWidget*, const QMimeData* data, Qt::DropAction, QPoint) {
    if (!isEnabled())
        return false;
    const OnlineDropOffer offer = MakeOnlineDropOffer(ReadDragCarries(data));
    // The drop's own data is checked anew, as a drop may come without an enter before it or with
    // the pane's state changed since. Only an offer the model accepts here reaches its OnDrop,
    // whose answer is passed on.
    if (!model_->OnDragEnter(offer))
        return false;
    return model_->OnDrop(offer);
}
