/*
 * Joins the PC database model to its tree widget: menus, keys, drags and drops come in here and go
 * either to the model or, for transfers and dialogs, to the window behind PaneHost. The model
 * answers back through the nested Host, which forwards to the window and moves tree changes to the
 * GUI thread. When several rows are chosen, the menu, the Delete key, drags and SendSave switch to
 * batch forms built on ChosenSaveRows. The model is replaced whole when the folder changes, while
 * the widget and its Host stay; its description job must have ended and the tree must be detached
 * before a model goes.
 */
#include "app/PcDatabasePaneWidget.h"

#include <QDrag>
#include <QMimeData>

#include "app/ActiveOperationCount.h"
#include "app/DragFormats.h"
#include "app/GuiInvoke.h"
#include "app/PaneHost.h"
#include "app/PaneMenu.h"
#include "ui/CSkinProgress.h"
#include "ui/SkinBitmaps.h"
#include "base/MessageRoutine.h"
#include "resources/Questions.h"

// The model's way back to the widget and the window. It keeps a plain pointer to the pane that
// owns it, so it must not outlive that pane.
class PcDatabasePaneWidget::Host : public PcDatabaseHost {
public:
    explicit Host(PcDatabasePaneWidget* pane) : pane_(pane) {}

    void SetPaneEnabled(bool enabled) override { pane_->SetEnabledFromAnyThread(enabled); }
    void SetProgress(float fraction, bool busy) override {
        CSkinProgress* bar = pane_->main_->Indicator(PaneKind::PcDatabase);
        PostFractionToGui(bar, fraction);
        // The busy look is set on the indicator itself, so it is posted like the fraction. The
        // lambda copies both values because it may run after this call has returned.
        PostToGui(bar, [bar, busy] { bar->SetBusyLook(busy); });
    }
    void RestProgress() override { PostRestToGui(pane_->main_->Indicator(PaneKind::PcDatabase)); }
    void IncrementActiveOperations() override { ActiveOperationCount::Increment(); }
    void DecrementActiveOperations() override { ActiveOperationCount::Decrement(); }
    uint32_t MainWindowHandle() const override { return pane_->main_->OwnerHandle(); }
    void StartTransfer(PaneKind destinationKind, PaneKind sourceKind) override {
        pane_->main_->StartTransfer(destinationKind, sourceKind);
    }
    void StartFileTransfer(PaneKind destinationKind, const std::string& path, bool fromPcDatabase) override {
        pane_->main_->StartFileTransfer(destinationKind, path, fromPcDatabase);
    }
    // The qualified name calls the tree class's own EditLabel, past any override further down.
    void EditLabel(TreeItem* node) override { pane_->CSkinTree::EditLabel(node); }
    bool EditSaveDetails(SaveDescription& description, const std::shared_ptr<const Picture>& picture) override {
        return pane_->main_->EditSaveDetails(description, pane_->LargeImage(picture));
    }
    void PicturesReady() override {
        PostToGui(pane_, [pane = pane_] {
            // Tested when the posted call runs, not when it is posted: a pane that was disabled in
            // between is not laid out.
            if (pane->isEnabled())
                pane->Layout();
        });
    }
    // The given item is not used; the view follows the selection instead.
    void EnsureVisible(TreeItem*) override { pane_->KeepSelectionInView(); }
    // The tree is the GUI thread's: changes from the database's worker and the transfers go there.
    void PostToTree(std::function<void()> change) override { PostToGui(pane_, std::move(change)); }
    void SendToTree(std::function<void()> change) override { SendToGui(pane_, std::move(change)); }

private:
    PcDatabasePaneWidget* pane_;
};

// The model is handed host_.get(), so the host must exist first. Members are built in the order
// the class declares them, not in the order written here, so host_ has to stay declared before
// model_. They are destroyed in reverse, which lets the model go while its host still lives.
PcDatabasePaneWidget::PcDatabasePaneWidget(PaneHost* main, const std::filesystem::path& folder,
                                           CSkinScrollBar* bar, QWidget* parent)
    : AppPane(bar, SkinId::PcDatabasePaneBackground, SkinId::StripEnabled, SkinId::StripDisabled, parent),
      main_(main), host_(std::make_unique<Host>(this)),
      model_(std::make_unique<PcDatabasePane>(folder, host_.get())) {
    AttachModel(&model_->Tree());
}

// Replaces the model by one over another folder. The order matters: first the old model's job
// ends, then its posted calls run, then the tree is detached, and only then is the model replaced.
void PcDatabasePaneWidget::SetFolder(const std::filesystem::path& folder) {
    model_->WaitForDescriptionJob();
    // What the old model's worker posted runs before the model goes.
    RunPostedGuiCalls();
    // The assignment below destroys the old model together with its tree, so the widget must let
    // go of that tree first.
    AttachModel(nullptr);
    model_ = std::make_unique<PcDatabasePane>(folder, host_.get());
    AttachModel(&model_->Tree());
    // The view is held by the widget, so the sort order survives the change of folder once the new
    // model is given it.
    model_->SetView(View());
    UpdateScrollBar();
    update();
}

// The members are destroyed before the base class part, so the tree is detached here; otherwise
// the base would still point at a tree that is gone while its own destructor runs.
PcDatabasePaneWidget::~PcDatabasePaneWidget() {
    model_->WaitForDescriptionJob();
    AttachModel(nullptr);
}

std::shared_ptr<const Picture> PcDatabasePaneWidget::PictureOf(const TreeItem* item) const {
    return model_->PictureOf(item);
}

std::string PcDatabasePaneWidget::GetTipText(QPoint point) {
    return model_->GetTipText(HitTest(point));
}

// The base class picks the rows; this only tells it the kind of each row, with -1 for a row the
// model has no item for.
std::vector<TreeItem*> PcDatabasePaneWidget::ChosenSaveRows() const {
    return AppPane::ChosenSaveRows([this](const TreeItem* row) {
        const auto item = model_->ItemOf(row);
        return item ? int(item->kind) : -1;
    });
}

// Rows without a usable archive are left out, so the list can be shorter than ChosenSaveRows:
// three chosen saves, one of them with a damaged name, give two paths.
std::vector<std::string> PcDatabasePaneWidget::ChosenArchives() const {
    std::vector<std::string> archives;
    for (const TreeItem* row : ChosenSaveRows())
        if (std::string archive = ArchiveOf(row); !archive.empty())
            archives.push_back(std::move(archive));
    return archives;
}

bool PcDatabasePaneWidget::IsChosenBatch() const {
    return IsBatch(ChosenSaveRows(), model_->Tree().GetChosenItems());
}

// Deletes the chosen saves after one question for all of them. Labels and file names are copied
// out before anything is deleted, because the rows may not outlive the first delete.
void PcDatabasePaneWidget::DeleteChosen() {
    std::vector<std::string> labels, fileNames;
    for (const TreeItem* row : ChosenSaveRows()) {
        const auto item = model_->ItemOf(row);
        labels.push_back(SaveLabel(item->description.saveName, item->description.gameName));
        fileNames.push_back(item->fileName);
    }
    // The order of the tests keeps the question from appearing when nothing is chosen or the pane
    // is disabled.
    if (fileNames.empty() || !isEnabled() ||
        ShowMessage(DeleteSavesQuestion(labels), MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    // By name: a delete may build the tree again. One group in the trash: one undo puts all
    // of them back.
    RemovedStore& trash = model_->Store().Trash();
    trash.SetCommandGroup(trash.NewGroup());
    // Each name is looked up afresh, and one that no longer has a row is passed over.
    for (const std::string& name : fileNames)
        if (TreeItem* node = model_->FindSaveNode(name))
            model_->DeleteSave(node);
    // Ends the group, so that later removals do not join this one and come back with its undo.
    trash.SetCommandGroup(0);
}

void PcDatabasePaneWidget::ShowContextMenu(QPoint point) {
    TreeItem* node = HitTest(point);
    // Done before the entries are built, since SaveEntries and IsChosenBatch depend on which rows
    // are chosen.
    SelectKeepingChoice(node);
    PaneMenuEntries entries;
    for (const auto& entry : model_->ContextMenu(node))
        entries.emplace_back(entry.command, QString::fromUtf8(entry.text));
    ShowTreeKeys(entries, PcDatabasePane::kCommandRename,
                 {PcDatabasePane::kCommandDelete, PcDatabasePane::kCommandDeleteGame});
    const PaneMenuEntries saves = SaveEntries(node);
    entries.insert(entries.end(), saves.begin(), saves.end());
    // No own name is passed, so the own order is shown as Name.
    AddSortEntries(entries, View().order);
    const PaneMenuEntries window = main_->WindowMenu();
    entries.insert(entries.end(), window.begin(), window.end());
    const int command = ChooseFromPaneMenu(this, entries, mapToGlobal(point));
    // Sort commands are tested first: they lie below kDetails and would otherwise fall through to
    // the model. After them, 1000 and up goes to the window, 200 to 999 to RunSaveEntry, and the
    // rest to the model. A dismissed menu gives 0, which matches no branch.
    if (const std::optional<SaveOrder> order = ChosenOrder(command)) {
        // Works on a copy of the current view, so that its other settings stay as they are.
        SaveView view = View();
        view.order = *order;
        SetView(std::move(view));
        main_->RememberSaveOrder(PaneKind::PcDatabase, *order);
    } else if (command > SaveMenu::kLast) {
        main_->RunWindowCommand(command);
    } else if (command >= SaveMenu::kDetails) {
        RunSaveEntry(command, node);
    } else if ((command == PcDatabasePane::kCommandDelete || command == PcDatabasePane::kCommandDeleteGame) &&
               IsChosenBatch()) {
        DeleteChosen();
    } else if (command == PcDatabasePane::kCommandRefresh) {
        // While disabled, the pane refuses drops, deletes of the chosen saves and sends, so none
        // of them starts during the refresh.
        setEnabled(false);
        model_->RunCommand(command, node);
        setEnabled(true);
    } else if (command) {
        model_->RunCommand(command, node);
    }
}

PaneMenuEntries PcDatabasePaneWidget::SaveEntries(const TreeItem* node) const {
    const auto item = model_->ItemOf(node);
    // The batch entries appear only when the clicked row is itself among the chosen. The item is
    // tested first, so a click on empty space never reaches node->IsChosen().
    if (item && node->IsChosen() && IsChosenBatch()) {
        const int count = int(ChosenSaveRows().size());
        return {{SaveMenu::kCopyToCard, QStringLiteral("Copy %1 saves to card").arg(count),
                 main_->CanTransferTo(PaneKind::Memcard)},
                {SaveMenu::kExportToFile, QStringLiteral("Export %1 saves to folder\u2026").arg(count),
                 main_->CanTransferTo(PaneKind::File)},
                {SaveMenu::kUpload, QStringLiteral("Upload\u2026"), main_->CanTransferTo(PaneKind::Online)}};
    }
    // Game rows and empty space get no save entries.
    if (!item || item->kind != kPcItemSave)
        return {};
    // A save with a damaged name keeps Details and Show in file manager, but its transfers are
    // dimmed. CanTransferTo is asked as the menu is built, so a busy destination dims its entry
    // too.
    const bool whole = !ArchiveOf(node).empty();
    return {{SaveMenu::kDetails, QStringLiteral("Details\u2026")},
            {SaveMenu::kCopyToCard, QStringLiteral("Copy to card"),
             whole && main_->CanTransferTo(PaneKind::Memcard)},
            {SaveMenu::kExportToFile, QStringLiteral("Export to file\u2026"),
             whole && main_->CanTransferTo(PaneKind::File)},
            {SaveMenu::kShowInFileManager, QStringLiteral("Show in file manager")},
            {SaveMenu::kUpload, QStringLiteral("Upload\u2026"),
             whole && main_->CanTransferTo(PaneKind::Online)}};
}

// Runs a save command from the menu. For a batch, export, copy and upload act on all chosen saves;
// the other commands act on the clicked row alone.
void PcDatabasePaneWidget::RunSaveEntry(int command, TreeItem* node) {
    if (IsChosenBatch() && (command == SaveMenu::kExportToFile || command == SaveMenu::kCopyToCard ||
                            command == SaveMenu::kUpload)) {
        if (command == SaveMenu::kExportToFile)
            main_->ExportSavesToFolder(PaneKind::PcDatabase);
        else
            SendSave(node, command == SaveMenu::kUpload ? PaneKind::Online : PaneKind::Memcard);
        return;
    }
    const auto item = model_->ItemOf(node);
    if (!item || item->kind != kPcItemSave)
        return;
    switch (command) {
    case SaveMenu::kDetails: model_->OnItemActivate(node); break;
    case SaveMenu::kCopyToCard: SendSave(node, PaneKind::Memcard); break;
    case SaveMenu::kUpload: SendSave(node, PaneKind::Online); break;
    case SaveMenu::kExportToFile:
        if (const std::string archive = ArchiveOf(node); !archive.empty())
            main_->ExportSaveToFile(PaneKind::PcDatabase, archive, item->description.saveName);
        break;
    case SaveMenu::kShowInFileManager:
        // Takes the path straight from the model and not from ArchiveOf, so a file with a damaged
        // name can still be shown.
        main_->ShowInFileManager(model_->ArchivePath(item->fileName).string());
        break;
    default: break;
    }
}

// The path of a save's archive. Empty means there is nothing to transfer: no item, a row that is
// not a save, or a damaged name. Callers test for empty instead of repeating these checks.
std::string PcDatabasePaneWidget::ArchiveOf(const TreeItem* save) const {
    const auto item = model_->ItemOf(save);
    if (!item || item->kind != kPcItemSave || PcDatabasePane::IsDamagedName(item->fileName))
        return {};
    return model_->ArchivePath(item->fileName).string();
}

// Starts the transfer without a drag, and answers whether it did. Batches go as a list of files, a
// single save as one path, both marked as coming from the PC database.
bool PcDatabasePaneWidget::SendSave(TreeItem* save, PaneKind destination) {
    // What the drop on that pane would do with the archive the drag would carry.
    if (IsChosenBatch() && isEnabled() && main_->CanTransferTo(destination)) {
        main_->StartFilesTransfer(destination, ChosenArchives(), true);
        return true;
    }
    // A batch that could not start also ends here, as the same two conditions are asked again.
    // CanStartDrag must come before StartDrag: it is the call that names the row to the model,
    // while StartDrag takes none.
    if (!isEnabled() || !main_->CanTransferTo(destination) || !model_->CanStartDrag(save))
        return false;
    const std::string archive = model_->StartDrag();
    if (archive.empty())
        return false;
    main_->StartFileTransfer(destination, archive, true);
    return true;
}

// Looks through the model's own menu for the row, so the key deletes a save or a game exactly
// where the menu offers it. The first delete entry found is run; a row with none is left alone.
void PcDatabasePaneWidget::OnDeleteKey(TreeItem* item) {
    if (IsChosenBatch()) {
        DeleteChosen();
        return;
    }
    for (const auto& entry : model_->ContextMenu(item))
        if (entry.command == PcDatabasePane::kCommandDelete || entry.command == PcDatabasePane::kCommandDeleteGame) {
            model_->RunCommand(entry.command, item);
            return;
        }
}

void PcDatabasePaneWidget::OnItemActivate(TreeItem* item) {
    model_->OnItemActivate(item);
}

bool PcDatabasePaneWidget::OnRenameItem(TreeItem* item, const std::string& newText) {
    return model_->OnRenameItem(item, newText);
}

bool PcDatabasePaneWidget::CanStartDrag(QPoint point) {
    TreeItem* node = HitTest(point);
    // Several chosen rows go together, from any of them.
    if (node && node->IsChosen() && IsChosenBatch())
        return !ChosenArchives().empty();
    return model_->CanStartDrag(node);
}

// Builds what a drag carries: every usable archive of a batch, or the one path the model gives.
// Null means there is nothing to drag. The owner value says which window the drag came from.
std::unique_ptr<QMimeData> PcDatabasePaneWidget::DragData() {
    if (IsChosenBatch()) {
        const std::vector<std::string> archives = ChosenArchives();
        return archives.empty() ? nullptr : MakeDragData(DragFormat::PcDatabase, main_->OwnerHandle(), archives);
    }
    const std::string path = model_->StartDrag();
    if (path.empty())
        return nullptr;
    return MakeDragData(DragFormat::PcDatabase, main_->OwnerHandle(), path);
}

void PcDatabasePaneWidget::StartDrag() {
    std::unique_ptr<QMimeData> data = DragData();
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // QDrag takes ownership of the data, hence the release.
    drag->setMimeData(data.release());
    // Only copying is offered, so a drop elsewhere does not ask for the save to be moved out of
    // the database. The call returns when the drag is over.
    drag->exec(Qt::CopyAction);
}

namespace {
// Files from outside but one save file: every save they hold, as a batch.
bool DroppedBatch(const DragCarries& carries) {
    // An owner value marks a drag that came from a pane, which is left to the model, as is a
    // single save file. The list is tested for presence before it is read.
    return !carries.memcardOwner && !carries.pcDatabaseOwner && !carries.onlineOwner && carries.files &&
           !carries.files->empty() && !IsOneSaveFile(*carries.files);
}
} // namespace

Qt::DropAction PcDatabasePaneWidget::OnDragEnter(QWidget*, const QMimeData* data, DragKeyState, QPoint) {
    // A disabled pane belongs to a worker: nothing may start from it.
    if (!isEnabled())
        return Qt::IgnoreAction;
    const DragCarries carries = ReadDragCarries(data);
    // Kept for OnDragOver, which does not read the data again on each move.
    batchDrop_ = DroppedBatch(carries);
    // For a batch the model is not asked at all.
    return batchDrop_ || model_->OnDragEnter(carries) ? Qt::CopyAction : Qt::IgnoreAction;
}

Qt::DropAction PcDatabasePaneWidget::OnDragOver(QWidget*, const QMimeData*, DragKeyState, QPoint) {
    return batchDrop_ || model_->OnDragOver() ? Qt::CopyAction : Qt::IgnoreAction;
}

// Takes the drop. It reads the data again and does not rely on batchDrop_, and it asks again
// whether the pane is enabled, since a worker may have taken it after the drag entered.
bool PcDatabasePaneWidget::OnDrop(QWidget*, const QMimeData* data, Qt::DropAction, QPoint) {
    if (!isEnabled())
        return false;
    const DragCarries carries = ReadDragCarries(data);
    if (DroppedBatch(carries)) {
        // The last argument says that these files come from outside the database.
        main_->StartFilesTransfer(PaneKind::PcDatabase, *carries.files, false);
        return true;
    }
    // The model judges the dropped data afresh before it acts on it, so a drop it would refuse
    // ends here.
    if (!model_->OnDragEnter(carries))
        return false;
    return model_->OnDrop(carries);
}
