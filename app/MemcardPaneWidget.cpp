/*
 * Turns the mouse, key, menu and drag events of the card pane into commands of the card model or
 * transfers started by the window, and passes the model's own requests back through a nested host.
 * The model owns the tree that the pane draws, so the tree is detached before the model goes and
 * attached again when a new one stands. Menu, delete key, drag and sending first ask whether
 * several rows are chosen, and then act on the batch instead of a single row. While a worker has
 * the card the pane is disabled, and drops and transfers are refused.
 */
#include "app/MemcardPaneWidget.h"

#include <QFontMetrics>
#include <QPainter>

#include <QDrag>
#include <QMimeData>

#include "app/ActiveOperationCount.h"
#include "app/DragFormats.h"
#include "app/GuiInvoke.h"
#include "app/PaneHost.h"
#include "app/PaneMenu.h"
#include "ui/SkinStyle.h"
#include "dialogs/CSaveDetailsDialog.h"
#include "savestore/SaveStore.h"
#include "ui/CSkinProgress.h"
#include "ui/SkinBitmaps.h"
#include "base/MessageRoutine.h"
#include "resources/Questions.h"

// The main window as the card model sees it; calls from the card worker are handed to the GUI
// thread.
class MemcardPaneWidget::Host : public MemcardHost {
public:
    explicit Host(MemcardPaneWidget* pane) : pane_(pane) {}

    void PostJobEnd(std::function<void()> end) override { PostToGui(pane_, std::move(end)); }
    void PostCardState(int state) override { pane_->main_->PostLampState(state); }
    void SetPaneEnabled(bool enabled) override { pane_->SetEnabledFromAnyThread(enabled); }
    void IncrementActiveOperations() override { ActiveOperationCount::Increment(); }
    void DecrementActiveOperations() override { ActiveOperationCount::Decrement(); }
    void SetRefreshRunning(bool running) override { pane_->main_->SetRefreshRunning(running); }
    bool ExitRequested() const override { return pane_->main_->ExitRequested(); }
    // Progress goes to the window's indicator for the card, not to the pane itself.
    void SetCardProgress(float fraction) override { PostFractionToGui(pane_->main_->Indicator(PaneKind::Memcard), fraction); }
    void RestCardProgress() override { PostRestToGui(pane_->main_->Indicator(PaneKind::Memcard)); }
    // The node is ignored: what is kept in view is the selection.
    void EnsureVisible(TreeItem*) override { pane_->KeepSelectionInView(); }
    void EditLabel(TreeItem* node) override { pane_->CSkinTree::EditLabel(node); }
    void PicturesChanged() override {
        // The pane is checked when the posted call runs, not when it is posted, because it may
        // have been disabled in between. A disabled pane's tree is a worker's and must not be laid
        // out here.
        PostToGui(pane_, [p = pane_] {
            if (p->isEnabled())
                p->Layout();
        });
    }
    bool EditSaveDetails(SaveDescription& description, const std::shared_ptr<const Picture>& picture) override {
        return pane_->main_->EditSaveDetails(description, pane_->LargeImage(picture));
    }

private:
    MemcardPaneWidget* pane_;
};

// The model gets a plain pointer to the host, so the host is declared, and therefore made, before
// it. Members go in reverse order, which lets the model end while its host is still there.
MemcardPaneWidget::MemcardPaneWidget(PaneHost* main, std::unique_ptr<FatXFilesystem> card, CSkinScrollBar* bar,
                                     QWidget* parent)
    : AppPane(bar, SkinId::CardPaneBackground, SkinId::StripEnabled, SkinId::StripDisabled, parent),
      main_(main), host_(std::make_unique<Host>(this)),
      model_(std::make_unique<MemcardPane>(std::move(card), host_.get(), &main->Settings())) {
    // Each new model has to be told of the backups; SetCard and SetStore repeat this for theirs.
    model_->SetRecentlyRemoved(main_->CardBackups());
    AttachModel(&model_->Tree());
}

void MemcardPaneWidget::SetCard(const std::function<std::unique_ptr<FatXFilesystem>()>& open) {
    // The order matters. The workers end first, then the calls they posted run while the model
    // they were meant for still exists, and the tree is detached before the model that owns it is
    // destroyed. Posted calls left waiting would run against the new model.
    model_->WaitForWorkers();
    RunPostedGuiCalls();
    AttachModel(nullptr);
    model_.reset();
    model_ = std::make_unique<MemcardPane>(open(), host_.get(), &main_->Settings());
    model_->SetRecentlyRemoved(main_->CardBackups());
    AttachModel(&model_->Tree());
    UpdateScrollBar();
    update();
}

// The same exchange as in SetCard, but the store comes ready made, so it exists before the old
// model is let go.
void MemcardPaneWidget::SetStore(std::unique_ptr<SaveStore> store) {
    model_->WaitForWorkers();
    RunPostedGuiCalls();
    AttachModel(nullptr);
    model_.reset();
    model_ = std::make_unique<MemcardPane>(std::move(store), host_.get(), &main_->Settings());
    model_->SetRecentlyRemoved(main_->CardBackups());
    AttachModel(&model_->Tree());
    UpdateScrollBar();
    update();
}

void MemcardPaneWidget::paintEvent(QPaintEvent* event) {
    AppPane::paintEvent(event);
    // During a refresh a missing card says nothing yet, so the note waits until it is over.
    if (model_->IsCardLoaded() || main_->IsRefreshRunning())
        return;
    const std::string text = main_->CardSourceNote();
    if (text.empty())
        return;
    QPainter painter(this);
    painter.setFont(SkinUiFont());
    painter.setPen(SkinColour::Text);
    // Wrapped text in a box 10 pixels from either side, starting 24 below the top and 120 high. In
    // a pane 220 wide the lines have 200 pixels.
    painter.drawText(QRect(10, 24, width() - 20, 120), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromStdString(text));
}

MemcardPaneWidget::~MemcardPaneWidget() {
    // The workers use the model and this pane, so they must have ended before either goes. The
    // base class outlives the model, hence it must not keep the tree.
    model_->WaitForWorkers();
    AttachModel(nullptr);
}

std::string MemcardPaneWidget::GetTipText(QPoint point) {
    TreeItem* node = HitTest(point);
    std::string tip = model_->GetTipText(node);
    // The card itself (or, with no card, the empty pane) also tells where the card is read from.
    if ((node && node == model_->CardNode()) || (!node && !model_->IsCardLoaded()))
        tip += (tip.empty() ? "" : "\r\n") + main_->CardSourceText();
    return tip;
}

// Tries the wordings from the longest to the shortest and takes the first that fits. If the three
// need 130, 95 and 50 pixels, a room of 100 gives the second, "123 blocks free". When none fits
// the result is empty and DrawItem draws nothing.
QString MemcardPaneWidget::FreeSpaceText(int room) const {
    const CardFacts facts = model_->Facts();
    const QFontMetrics metrics(UiFont());
    if (!facts.spaceKnown) {
        const QString unknown = QStringLiteral("free space unknown");
        return metrics.horizontalAdvance(unknown) <= room ? unknown : QString();
    }
    for (const QString& text : {QStringLiteral("%1 of %2 blocks free").arg(facts.freeBlocks).arg(facts.usableBlocks),
                                QStringLiteral("%1 blocks free").arg(facts.freeBlocks),
                                QStringLiteral("%1 free").arg(facts.freeBlocks)})
        if (metrics.horizontalAdvance(text) <= room)
            return text;
    return {};
}

void MemcardPaneWidget::DrawItem(QPainter& painter, TreeItem* item, int y) {
    AppPane::DrawItem(painter, item, y);
    // Only the card's own row gets the text, and not while its name is being edited, since the
    // row's width belongs to the edit field then.
    if (item != model_->CardNode() || !model_->IsCardLoaded() || item == Model().Tree().GetEditItem())
        return;
    constexpr int kGap = 10, kMargin = 6;
    // Where the free text may begin: the row's indent, the label as drawn and a gap. With an
    // indent of 16, a card row at depth 0 and a label of 60 pixels this is 16 + 60 + 10 = 86,
    // which leaves 200 - 6 - 86 = 108 pixels in a pane 200 wide.
    const int left = (item->Depth() + 1) * kIndent + LabelWidth(DrawnLabel(item)) + kGap;
    // A negative room is no special case: no text fits it, so the result is empty.
    const QString text = FreeSpaceText(width() - kMargin - left);
    if (text.isEmpty())
        return;
    painter.setPen(SkinColour::Hint);
    painter.setFont(UiFont());
    painter.drawText(QRect(left, y, width() - kMargin - left, kRowHeight),
                     Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, text);
}

std::shared_ptr<const Picture> MemcardPaneWidget::PictureOf(const TreeItem* item) const {
    return model_->PictureOf(item);
}

// The base class works on plain kind numbers, as the panes have different items; -1 stands for a
// row the model has no item for.
std::vector<TreeItem*> MemcardPaneWidget::ChosenSaveRows() const {
    return AppPane::ChosenSaveRows([this](const TreeItem* row) {
        const MemcardItem* item = model_->ItemOf(row);
        return item ? item->kind : -1;
    });
}

std::vector<CardSave> MemcardPaneWidget::ChosenSaves() const {
    std::vector<CardSave> saves;
    // A row for which the model gives no save is skipped, so the result can be shorter than the
    // list of rows.
    for (const TreeItem* row : ChosenSaveRows())
        if (std::optional<CardSave> save = model_->SaveOf(row))
            saves.push_back(*save);
    return saves;
}

bool MemcardPaneWidget::IsChosenBatch() const {
    return IsBatch(ChosenSaveRows(), model_->Tree().GetChosenItems());
}

// Builds two lists from the choice: the labels of all the saves that will go, for the question,
// and the folders to delete. A chosen game with three saves and one chosen save of another game
// give four labels but two folders.
void MemcardPaneWidget::DeleteChosen() {
    MemcardPane& card = *model_;
    const TreeModel& tree = card.Tree();
    std::vector<std::string> labels;
    for (const TreeItem* row : ChosenSaveRows()) {
        const MemcardItem* save = card.ItemOf(row);
        const MemcardItem* title = card.ItemOf(tree.GetParentItem(row));
        labels.push_back(SaveLabel(save->displayName, title ? title->displayName : std::string()));
    }
    // A chosen game goes as a whole (its own files too); other saves one by one.
    struct Gone {
        FatXEntry folder;
        std::string label;
    };
    std::vector<Gone> folders;
    for (const TreeItem* row : tree.GetChosenItems()) {
        const MemcardItem* item = card.ItemOf(row);
        const TreeItem* parent = tree.GetParentItem(row);
        // The card's row is passed over, so choosing it never deletes the card as a whole. A save
        // below a chosen game is passed over as well: its folder goes with the game's, and
        // deleting it again would count as a failure.
        if (!item || item->kind == MemcardItemCard || (item->kind == MemcardItemSave && parent && parent->IsChosen()))
            continue;
        const MemcardItem* title = card.ItemOf(parent);
        folders.push_back({item->ownFolder, item->kind == MemcardItemTitle
                                                ? item->displayName
                                                : SaveLabel(item->displayName, title ? title->displayName : "")});
    }
    // The question comes last, so it is not asked when there is nothing to delete or the pane is
    // in use.
    if (folders.empty() || !isEnabled() || ShowMessage(DeleteSavesQuestion(labels), MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    // From here until the posted end the card is the worker's. The operation counted here is taken
    // off again in that end, once for each run.
    setEnabled(false);
    ActiveOperationCount::Increment();
    // The job gets copies of the folders and labels, no tree rows, as the tree may change before
    // it runs. The generation is read now, together with the rows it belongs to.
    card.Worker().Post([this, folders, generation = card.TreeGeneration()](CardService& service) {
        BatchSummary summary;
        // What goes is kept as one group: one undo puts all of it back.
        RemovedStore* kept = service.RecentlyRemoved();
        // The store of removed items may be missing; then the folders are deleted without being
        // kept.
        if (kept)
            kept->SetCommandGroup(kept->NewGroup());
        // A failure does not stop the loop: it is noted with its label and reason, and the rest
        // still goes. The field named copied counts the deleted folders here.
        for (size_t i = 0; i < folders.size(); ++i) {
            const CardResult result = service.DeleteFolder(folders[i].folder, generation);
            if (result == CardResult::Done)
                ++summary.copied;
            else
                summary.Fail(folders[i].label, CardResultReason(result));
            // Both numbers are made float first, since whole-number division would give 0 until
            // the last folder. Four folders give 0.25, 0.5, 0.75 and 1.
            PostFractionToGui(main_->Indicator(PaneKind::Memcard), float(i + 1) / float(folders.size()));
        }
        // The group is left before the job ends; otherwise a later removal would be undone
        // together with this batch.
        if (kept)
            kept->SetCommandGroup(0);
        PostToGui(this, [this, summary] {
            PostRestToGui(main_->Indicator(PaneKind::Memcard));
            ActiveOperationCount::Decrement();
            // The card as it is now, whatever went.
            model_->StartRefresh();
            // Shown after the refresh has been started, so that the open message does not hold it
            // up.
            if (summary.failed)
                ShowMessage(DeleteSummaryText(summary), MessageButtons::Ok);
        });
    });
}

// Builds one menu from three sources, the model, the window's save entries and the card source,
// and sends the chosen command back to the one it came from.
void MemcardPaneWidget::ShowContextMenu(QPoint point) {
    TreeItem* node = HitTest(point);
    SelectKeepingChoice(node);
    PaneMenuEntries entries;
    for (const auto& entry : model_->ContextMenu(node))
        entries.emplace_back(entry.command, QString::fromUtf8(entry.text));
    ShowTreeKeys(entries, MemcardPane::kCommandRename, {MemcardPane::kCommandDelete});
    // What the window does with the save or title, then the card source, below the card's own
    // commands.
    const PaneMenuEntries saves = SaveEntries(node);
    entries.insert(entries.end(), saves.begin(), saves.end());
    const PaneMenuEntries sources = main_->CardSourceMenu();
    entries.insert(entries.end(), sources.begin(), sources.end());
    const int command = ChooseFromPaneMenu(this, entries, mapToGlobal(point));
    // The number of a command tells its source, tested from the highest range down: card source,
    // save entries, then the model. A new command must lie in its own range or it goes to the
    // wrong one. 0 means that nothing was chosen.
    if (command >= PaneHost::kCardSourceFirst)
        main_->RunCardSourceCommand(command);
    else if (command >= SaveMenu::kDetails)
        RunSaveEntry(command, node);
    else if (command == MemcardPane::kCommandDelete && IsChosenBatch())
        DeleteChosen();
    else if (command)
        model_->RunCommand(command, node);
}

// Gives the entries for a batch, a game or a single save, in this order; the card's row and empty
// space get none. The last value of a transfer entry says whether the window can start that
// transfer now.
PaneMenuEntries MemcardPaneWidget::SaveEntries(const TreeItem* node) const {
    const MemcardItem* item = model_->ItemOf(node);
    if (!item)
        return {};
    if (node->IsChosen() && IsChosenBatch()) {
        const int count = int(ChosenSaveRows().size());
        return {{SaveMenu::kCopyToDatabase, QStringLiteral("Copy %1 saves to PC database").arg(count),
                 main_->CanTransferTo(PaneKind::PcDatabase)},
                {SaveMenu::kExportToFile, QStringLiteral("Export %1 saves to folder\u2026").arg(count),
                 main_->CanTransferTo(PaneKind::File)},
                {SaveMenu::kUpload, QStringLiteral("Upload\u2026"), main_->CanTransferTo(PaneKind::Online)}};
    }
    if (item->kind == MemcardItemTitle)
        return {{SaveMenu::kCopyTitleToDatabase, QStringLiteral("Copy all saves to PC database"),
                 main_->CanTransferTo(PaneKind::PcDatabase)}};
    if (item->kind != MemcardItemSave)
        return {};
    return {{SaveMenu::kDetails, QStringLiteral("Details\u2026")},
            {SaveMenu::kCopyToDatabase, QStringLiteral("Copy to PC database"),
             main_->CanTransferTo(PaneKind::PcDatabase)},
            {SaveMenu::kExportToFile, QStringLiteral("Export to file\u2026"),
             main_->CanTransferTo(PaneKind::File)},
            {SaveMenu::kUpload, QStringLiteral("Upload\u2026"), main_->CanTransferTo(PaneKind::Online)}};
}

void MemcardPaneWidget::RunSaveEntry(int command, TreeItem* node) {
    // Only these three commands know a batch; the others act on the clicked node even when several
    // rows are chosen.
    if (IsChosenBatch() && (command == SaveMenu::kExportToFile || command == SaveMenu::kCopyToDatabase ||
                            command == SaveMenu::kUpload)) {
        if (command == SaveMenu::kExportToFile)
            main_->ExportSavesToFolder(PaneKind::Memcard);
        else
            SendSave(node, command == SaveMenu::kUpload ? PaneKind::Online : PaneKind::PcDatabase);
        return;
    }
    switch (command) {
    case SaveMenu::kDetails: model_->OnItemActivate(node); break;
    case SaveMenu::kCopyToDatabase: SendSave(node, PaneKind::PcDatabase); break;
    case SaveMenu::kUpload: SendSave(node, PaneKind::Online); break;
    case SaveMenu::kExportToFile:
        // The window is told the pane and a file name but not the node, so the model is first
        // asked about the node as it would be for a drag.
        if (const MemcardItem* item = model_->ItemOf(node); item && model_->CanStartDrag(node))
            main_->ExportSaveToFile(PaneKind::Memcard, {}, item->displayName);
        break;
    case SaveMenu::kCopyTitleToDatabase: main_->BackUpSavesToDatabase(node); break;
    default: break;
    }
}

bool MemcardPaneWidget::SendSave(TreeItem* save, PaneKind destination) {
    // What the drop on that pane would do, from what the drag would carry.
    if (IsChosenBatch() && isEnabled() && main_->CanTransferTo(destination)) {
        main_->StartTransfer(destination, PaneKind::Memcard);
        return true;
    }
    // The model is asked last, only once the pane and the destination are ready. The save is then
    // selected, as StartDrag does with its source.
    if (!isEnabled() || !main_->CanTransferTo(destination) || !model_->CanStartDrag(save))
        return false;
    SelectItem(save);
    main_->StartTransfer(destination, PaneKind::Memcard);
    return true;
}

void MemcardPaneWidget::OnDeleteKey(TreeItem* item) {
    if (IsChosenBatch()) {
        DeleteChosen();
        return;
    }
    // Searching the menu keeps one rule for both: where the menu has no delete for this row, the
    // key does nothing.
    for (const auto& entry : model_->ContextMenu(item))
        if (entry.command == MemcardPane::kCommandDelete) {
            model_->RunCommand(entry.command, item);
            return;
        }
}

void MemcardPaneWidget::OnItemActivate(TreeItem* item) {
    model_->OnItemActivate(item);
}

bool MemcardPaneWidget::OnRenameItem(TreeItem* item, const std::string& newText) {
    return model_->OnRenameItem(item, newText);
}

bool MemcardPaneWidget::CanStartDrag(QPoint point) {
    TreeItem* node = HitTest(point);
    // Several chosen rows go together, from any of them.
    if (node && node->IsChosen() && IsChosenBatch())
        return true;
    return model_->CanStartDrag(node);
}

// Holds the format and the handle of the owner window, not the saves themselves.
std::unique_ptr<QMimeData> MemcardPaneWidget::DragData() const {
    return MakeDragData(DragFormat::Memcard, main_->OwnerHandle());
}

void MemcardPaneWidget::StartDrag() {
    // A single drag needs the source that the model noted, and selects it. A batch keeps its
    // choice untouched.
    if (!IsChosenBatch()) {
        if (!model_->DragSource())
            return;
        SelectItem(model_->DragSource());
    }
    auto* drag = new QDrag(this);
    // The drag takes over the data, hence the release, and Qt deletes the drag object itself after
    // the drop.
    drag->setMimeData(DragData().release());
    drag->exec(Qt::CopyAction);
}

Qt::DropAction MemcardPaneWidget::OnDragEnter(QWidget*, const QMimeData* data, DragKeyState, QPoint) {
    // A disabled pane belongs to a worker: nothing may start from it.
    if (!isEnabled())
        return Qt::IgnoreAction;
    // Kept for OnDragOver, which is called for each move and so need not read the data again.
    dropAllowed_ = CardAcceptsDrag(ReadDragCarries(data), main_->OwnerHandle());
    return dropAllowed_ ? Qt::CopyAction : Qt::IgnoreAction;
}

Qt::DropAction MemcardPaneWidget::OnDragOver(QWidget*, const QMimeData*, DragKeyState, QPoint) {
    return dropAllowed_ ? Qt::CopyAction : Qt::IgnoreAction;
}

bool MemcardPaneWidget::OnDrop(QWidget*, const QMimeData* data, Qt::DropAction, QPoint) {
    if (!isEnabled())
        return false;
    const DragCarries carries = ReadDragCarries(data);
    // Decided again here: a drop can arrive without the enter that checked it.
    if (!CardAcceptsDrag(carries, main_->OwnerHandle()))
        return false;
    // The request says what was dropped and where it goes: another pane's saves, one file or
    // several. The window does the work; true only tells that the drop was taken.
    const DropRequest request = CardDropRequest(carries);
    switch (request.kind) {
    case DropRequest::Transfer: main_->StartTransfer(request.destination, request.source); return true;
    case DropRequest::FileTransfer:
        main_->StartFileTransfer(request.destination, request.path, request.fromPcDatabase);
        return true;
    case DropRequest::FilesTransfer:
        main_->StartFilesTransfer(request.destination, request.files, request.fromPcDatabase);
        return true;
    case DropRequest::None: break;
    }
    return false;
}
