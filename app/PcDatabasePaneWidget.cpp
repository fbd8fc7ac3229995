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

class PcDatabasePaneWidget::Host : public PcDatabaseHost {
public:
    explicit Host(PcDatabasePaneWidget* pane) : pane_(pane) {}

    void SetPaneEnabled(bool enabled) override { pane_->SetEnabledFromAnyThread(enabled); }
    void SetProgress(float fraction, bool busy) override {
        CSkinProgress* bar = pane_->main_->Indicator(PaneKind::PcDatabase);
        PostFractionToGui(bar, fraction);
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
    void EditLabel(TreeItem* node) override { pane_->CSkinTree::EditLabel(node); }
    bool EditSaveDetails(SaveDescription& description, const std::shared_ptr<const Picture>& picture) override {
        return pane_->main_->EditSaveDetails(description, pane_->LargeImage(picture));
    }
    void PicturesReady() override {
        PostToGui(pane_, [pane = pane_] {
            if (pane->isEnabled())
                pane->Layout();
        });
    }
    void EnsureVisible(TreeItem*) override { pane_->KeepSelectionInView(); }
    // The tree is the GUI thread's: changes from the database's worker and the transfers go there.
    void PostToTree(std::function<void()> change) override { PostToGui(pane_, std::move(change)); }
    void SendToTree(std::function<void()> change) override { SendToGui(pane_, std::move(change)); }

private:
    PcDatabasePaneWidget* pane_;
};

PcDatabasePaneWidget::PcDatabasePaneWidget(PaneHost* main, const std::filesystem::path& folder,
                                           CSkinScrollBar* bar, QWidget* parent)
    : AppPane(bar, SkinId::PcDatabasePaneBackground, SkinId::StripEnabled, SkinId::StripDisabled, parent),
      main_(main), host_(std::make_unique<Host>(this)),
      model_(std::make_unique<PcDatabasePane>(folder, host_.get())) {
    AttachModel(&model_->Tree());
}

void PcDatabasePaneWidget::SetFolder(const std::filesystem::path& folder) {
    model_->WaitForDescriptionJob();
    // What the old model's worker posted runs before the model goes.
    RunPostedGuiCalls();
    AttachModel(nullptr);
    model_ = std::make_unique<PcDatabasePane>(folder, host_.get());
    AttachModel(&model_->Tree());
    model_->SetView(View());
    UpdateScrollBar();
    update();
}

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

void PcDatabasePaneWidget::ShowContextMenu(QPoint point) {
    TreeItem* node = HitTest(point);
    if (node)
        SelectItem(node);
    PaneMenuEntries entries;
    for (const auto& entry : model_->ContextMenu(node))
        entries.emplace_back(entry.command, QString::fromUtf8(entry.text));
    ShowTreeKeys(entries, PcDatabasePane::kCommandRename,
                 {PcDatabasePane::kCommandDelete, PcDatabasePane::kCommandDeleteGame});
    const PaneMenuEntries saves = SaveEntries(node);
    entries.insert(entries.end(), saves.begin(), saves.end());
    AddSortEntries(entries, View().order);
    const PaneMenuEntries window = main_->WindowMenu();
    entries.insert(entries.end(), window.begin(), window.end());
    const int command = ChooseFromPaneMenu(this, entries, mapToGlobal(point));
    if (const std::optional<SaveOrder> order = ChosenOrder(command)) {
        SaveView view = View();
        view.order = *order;
        SetView(std::move(view));
        main_->RememberSaveOrder(PaneKind::PcDatabase, *order);
    } else if (command > SaveMenu::kLast) {
        main_->RunWindowCommand(command);
    } else if (command >= SaveMenu::kDetails) {
        RunSaveEntry(command, node);
    } else if (command == PcDatabasePane::kCommandRefresh) {
        setEnabled(false);
        model_->RunCommand(command, node);
        setEnabled(true);
    } else if (command) {
        model_->RunCommand(command, node);
    }
}

PaneMenuEntries PcDatabasePaneWidget::SaveEntries(const TreeItem* node) const {
    const auto item = model_->ItemOf(node);
    if (!item || item->kind != kPcItemSave)
        return {};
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

void PcDatabasePaneWidget::RunSaveEntry(int command, TreeItem* node) {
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
        main_->ShowInFileManager(model_->ArchivePath(item->fileName).string());
        break;
    default: break;
    }
}

std::string PcDatabasePaneWidget::ArchiveOf(const TreeItem* save) const {
    const auto item = model_->ItemOf(save);
    if (!item || item->kind != kPcItemSave || PcDatabasePane::IsDamagedName(item->fileName))
        return {};
    return model_->ArchivePath(item->fileName).string();
}

bool PcDatabasePaneWidget::SendSave(TreeItem* save, PaneKind destination) {
    // What the drop on that pane would do with the archive the drag would carry.
    if (!isEnabled() || !main_->CanTransferTo(destination) || !model_->CanStartDrag(save))
        return false;
    const std::string archive = model_->StartDrag();
    if (archive.empty())
        return false;
    main_->StartFileTransfer(destination, archive, true);
    return true;
}

void PcDatabasePaneWidget::OnDeleteKey(TreeItem* item) {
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
    return model_->CanStartDrag(HitTest(point));
}

std::unique_ptr<QMimeData> PcDatabasePaneWidget::DragData() {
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
    drag->setMimeData(data.release());
    drag->exec(Qt::CopyAction);
}

Qt::DropAction PcDatabasePaneWidget::OnDragEnter(QWidget*, const QMimeData* data, DragKeyState, QPoint) {
    // A disabled pane belongs to a worker: nothing may start from it.
    if (!isEnabled())
        return Qt::IgnoreAction;
    return model_->OnDragEnter(ReadDragCarries(data)) ? Qt::CopyAction : Qt::IgnoreAction;
}

Qt::DropAction PcDatabasePaneWidget::OnDragOver(QWidget*, const QMimeData*, DragKeyState, QPoint) {
    return model_->OnDragOver() ? Qt::CopyAction : Qt::IgnoreAction;
}

bool PcDatabasePaneWidget::OnDrop(QWidget*, const QMimeData* data, Qt::DropAction, QPoint) {
    if (!isEnabled())
        return false;
    const DragCarries carries = ReadDragCarries(data);
    if (!model_->OnDragEnter(carries))
        return false;
    return model_->OnDrop(carries);
}
