#pragma once
// The PC database pane's window: the skinned tree over the database model, its tips, menu,
// details dialog, in-place rename, drag out (with the archive as a file for file managers) and
// drops.

#include <filesystem>
#include <memory>

#include "pcdb/PcDatabasePane.h"
#include "app/AppPane.h"
#include "app/PaneMenu.h"

class PaneHost;
class QMimeData;

class PcDatabasePaneWidget : public AppPane {
    Q_OBJECT
public:
    PcDatabasePaneWidget(PaneHost* main, const std::filesystem::path& folder, CSkinScrollBar* bar,
                         QWidget* parent);
    ~PcDatabasePaneWidget() override;

    PcDatabasePane& Model() { return *model_; }
    // Shows the database in another folder (the setting changed); only while the pane is idle.
    void SetFolder(const std::filesystem::path& folder);

    // The data a drag of the drag source carries (selects it, as the drag does).
    std::unique_ptr<QMimeData> DragData();
    // The archive of a save node that can be copied (none for other nodes and damaged names).
    std::string ArchiveOf(const TreeItem* save) const;
    // Sends a save node where a drag of it dropped there would: to the card, or (an upload) to
    // the online list. False when that cannot start now.
    bool SendSave(TreeItem* save, PaneKind destination);
    // The archives of the chosen rows (a game's row stands for all its saves), and whether they
    // go as a batch (more than one row chosen).
    std::vector<std::string> ChosenArchives() const;
    bool IsChosenBatch() const;
    // The chosen saves and games out of the database, after one question that says how many.
    void DeleteChosen();

    std::string GetTipText(QPoint point) override;
    std::shared_ptr<const Picture> PictureOf(const TreeItem* item) const override;
    void ShowContextMenu(QPoint point) override;
    void OnItemActivate(TreeItem* item) override;
    // The pane's delete of the selection (with its question), where its menu offers one.
    void OnDeleteKey(TreeItem* item) override;
    bool OnRenameItem(TreeItem* item, const std::string& newText) override;
    bool CanStartDrag(QPoint point) override;
    void StartDrag() override;
    Qt::DropAction OnDragEnter(QWidget* window, const QMimeData* data, DragKeyState keys, QPoint point) override;
    Qt::DropAction OnDragOver(QWidget* window, const QMimeData* data, DragKeyState keys, QPoint point) override;
    bool OnDrop(QWidget* window, const QMimeData* data, Qt::DropAction effect, QPoint point) override;

protected:
    void ShowView(const SaveView& view) override { model_->SetView(view); }

private:
    std::vector<TreeItem*> ChosenSaveRows() const;
    // The window's entries for a save node.
    PaneMenuEntries SaveEntries(const TreeItem* node) const;
    void RunSaveEntry(int command, TreeItem* node);

    class Host;
    PaneHost* main_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<PcDatabasePane> model_;
    bool batchDrop_ = false; // the drag over the pane carries files for a batch
};
