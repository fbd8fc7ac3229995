/*
 * Fills a skinned list with one row per string, lets the user choose one and hands its index to
 * the caller's callback. Each row carries its index as item data, which ChosenRow reads back, so
 * the callback gets a position in the caller's vector. Activating a row and pressing the button
 * both lead to PutBackChosen, which ends the dialog only when the callback returns true. Escape,
 * the Close button and closing the window end it with SkinResult::Cancel.
 */
#include "dialogs/CRecentlyRemovedDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>

#include "dialogs/RecentlyRemovedLayout.h"
#include "resources/StringTable.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinScrollBar.h"
#include "ui/CSkinTree.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

using namespace RecentlyRemovedLayout;

// One level of rows; a double click or Enter puts the row back, nothing is renamed.
class CRecentlyRemovedDialog::RowList : public CSkinTree {
public:
    RowList(CRecentlyRemovedDialog* dialog, CSkinScrollBar* bar)
        : CSkinTree(bar, SkinId::RecentlyRemovedList, SkinId::StripEnabled, SkinId::StripDisabled, dialog),
          dialog_(dialog) {}
    // The item is only tested for null: PutBackChosen works on the list's selection, not on the
    // item passed in here.
    void OnItemActivate(TreeItem* item) override {
        if (item)
            dialog_->PutBackChosen();
    }
    bool CanRenameItem(TreeItem*) override { return false; }

private:
    CRecentlyRemovedDialog* dialog_;
};

CRecentlyRemovedDialog::CRecentlyRemovedDialog(QWidget* parent, const std::vector<std::string>& rows,
                                               const std::string& note, PutBack putBack)
    : CSkinDialog(SkinId::RecentlyRemovedBackground, parent), putBack_(std::move(putBack)), rows_(rows) {
    setWindowTitle(QString::fromStdString(GetString(StringId::AppTitle)));
    // The list's constructor takes the bar and CreateBar takes the list, so the bar is made first
    // and placed once the list exists.
    bar_ = new CSkinScrollBar(SkinId::ScrollTrack);
    list_ = new RowList(this, bar_);
    list_->setGeometry(kListX, kListY, kListW, kListH);
    bar_->CreateBar(0, this, list_, kBarX, kBarY);
    for (size_t i = 0; i < rows_.size(); ++i)
        list_->Model().SetItemData(list_->InsertItem(rows_[i]), int32_t(i));
    // An empty list selects nothing, so ChosenRow gives -1 and the button below starts disabled.
    if (TreeItem* first = list_->Model().GetFirstItem())
        list_->SelectItem(first);
    AddDragExclusion(list_);

    note_ = new QLabel(this);
    note_->setGeometry(kNoteX, kNoteY, kNoteW, kNoteH);
    note_->setTextFormat(Qt::PlainText);
    note_->setText(QString::fromStdString(note));
    StyleSkinText(note_);

    putBackButton_ = new CSkinButton(SkinId::PutBackNormal, SkinId::PutBackHover, SkinId::PutBackPressed, this);
    putBackButton_->move(kPutBackX, kButtonTop);
    closeButton_ = new CSkinButton(SkinId::CloseNormal, SkinId::CloseHover, SkinId::ClosePressed, this);
    closeButton_->move(kCloseX, kButtonTop);
    putBackButton_->SetKeyboardFocusable(true);
    closeButton_->SetKeyboardFocusable(true);
    putBackButton_->setEnabled(!rows_.empty());
    connect(putBackButton_, &CSkinButton::Clicked, this, [this] { PutBackChosen(); });
    connect(closeButton_, &CSkinButton::Clicked, this, [this] { done(SkinResult::Cancel); });

    // A line cut at the list's edge is read whole in its tip.
    tips_ = new CSkinToolTip(this);
    tips_->SetInitialDelay(500);
    tips_->SetMaxTipWidth(400);
    tips_->AddTool(list_, [this](const QPoint& point) {
        const TreeItem* item = list_->HitTest(point);
        return item ? QString::fromStdString(item->Text()) : QString();
    });
    ApplySkinFont(this);
    list_->setFocus();
}

CRecentlyRemovedDialog::~CRecentlyRemovedDialog() = default;

int CRecentlyRemovedDialog::ChosenRow() const {
    const TreeItem* item = list_->GetSelectedItem();
    return item ? int(list_->GetItemData(item)) : -1;
}

// Counts siblings from 0, so 2 selects the third row; a negative number or one past the end
// matches nothing and leaves the selection alone.
void CRecentlyRemovedDialog::ChooseRow(int row) {
    int at = 0;
    for (TreeItem* item = list_->Model().GetFirstItem(); item; item = item->NextSibling(), ++at)
        if (at == row)
            list_->SelectItem(item);
}

void CRecentlyRemovedDialog::PutBackChosen() {
    const int row = ChosenRow();
    if (row < 0 || !putBack_)
        return;
    // A false answer leaves the dialog open, for another try or another row.
    if (putBack_(size_t(row)))
        done(SkinResult::Ok);
}

void CRecentlyRemovedDialog::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (event->key() == Qt::Key_Escape)
        done(SkinResult::Cancel);
}

void CRecentlyRemovedDialog::closeEvent(QCloseEvent* event) {
    // reject() is empty, so closing must call done() itself; the test keeps a dialog that is
    // already hidden from having its result replaced by Cancel.
    if (isVisible())
        done(SkinResult::Cancel);
    event->accept();
}
