/*
 * Draws a tree model's visible rows into an offscreen picture and turns mouse, wheel, key and
 * scroll bar input into calls on that model. A change in the model comes back through a listener,
 * which marks the picture dirty; the next paint or hit test then lays out again, asks the model
 * for the rows on screen, stores their y positions and renders them. The scroll position is shared
 * with an outside scroll bar, so code that moves it also pushes it to the bar. While the pane is
 * disabled another thread may fill the model: calls from that thread only set a stale flag, the
 * last picture stays up, and enabling re-reads the model. One line edit, laid over a row, serves
 * the renaming of labels.
 */
#include "ui/CSkinTree.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ui/CSkinScrollBar.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

namespace {

// Filled in before the background picture, so it shows wherever no picture covers it.
const QColor kUnderlay(0, 255, 0);
const QColor kDepth1Text(116, 206, 0);
// The disabled text colours are the enabled ones with each channel halved: 116, 206, 0 becomes 58,
// 103, 0.
const QColor kDepth1TextDisabled(58, 103, 0);
const QColor kDepth1Highlight(144, 255, 0);
const QColor kText(200, 200, 200);
const QColor kTextDisabled(100, 100, 100);
const QColor kHighlight(255, 255, 255);
const QColor kDottedPen(150, 150, 150);

// Both limits are exclusive: a click on the selected row opens the editor when 501 to 999 clock
// units have passed since the last selection time. At 500 or 1000 it merely restarts the wait.
constexpr std::uint32_t kEditMinDelay = 500;
constexpr std::uint32_t kEditMaxDelay = 1000;
// Qt reports wheel turns in eighths of a degree, and a common wheel clicks every 15 degrees: 15 *
// 8 = 120.
constexpr int kWheelNotch = 120;

// Model texts are taken as UTF-8, the encoding in which EndEditing hands the typed text back.
QString ToQt(const std::string& s) {
    return QString::fromStdString(s);
}

// Cuts a 64 x 16 strip into its four 16 x 16 images.
void CutStrip(const QImage& strip, QImage (&out)[4]) {
    // The strip may hold more pixels than its nominal size: at ratio 2 it is 128 x 32, a piece is
    // 32 pixels wide and the last one starts at pixel 96.
    const qreal r = strip.devicePixelRatio();
    const int side = int(16 * r);
    for (int i = 0; i < 4; ++i) {
        out[i] = strip.copy(i * side, 0, side, side);
        // With the ratio set, a piece still measures 16 x 16 in the painter's coordinates, however
        // many pixels it has.
        out[i].setDevicePixelRatio(r);
    }
}

} // namespace

CSkinTree::CSkinTree(CSkinScrollBar* scrollBar, int backgroundId, int enabledStripId, int disabledStripId,
                     QWidget* parent)
    : QWidget(parent), ownModel_(std::make_unique<TreeModel>()), scrollBar_(scrollBar) {
    background_ = LoadSkinImage(backgroundId);
    CutStrip(LoadSkinStripImage(enabledStripId), stripEnabled_);
    CutStrip(LoadSkinStripImage(disabledStripId), stripDisabled_);
    uiFont_ = SkinUiFont();

    // Qt no longer clears the widget before a paint, so paintEvent has to cover the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves must arrive with no button down too: mouseMoveEvent recognises a drag by comparing the
    // buttons of two successive moves.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(uiFont_);
    // The picture dictates the pane's size; without one the pane stays resizable.
    if (!background_.isNull())
        setFixedSize(SkinSize(background_));

    // A single editor is reused for whichever label is being renamed. As a child widget it is
    // deleted by Qt along with the pane.
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("edit%1").arg(kEditControlId));
    edit_->setFont(uiFont_);
    edit_->setFrame(false);
    edit_->setTextMargins(0, 0, 0, 0);
    edit_->hide();
    edit_->installEventFilter(this);
    // Widens or narrows the editor while the user types. Outside an edit there is no row to place
    // it on.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (editing_)
            PlaceEditor(LabelWidth(text));
    });

    // Selects the pane's own model. This has to come before SetScrollBar, which reads the row
    // count from model_.
    AttachModel(nullptr);
    SetScrollBar(scrollBar);
}

CSkinTree::~CSkinTree() {
    // The editor is destroyed after this object's own parts: it must not call back into them.
    edit_->removeEventFilter(this);
    // The listener captures this object, and an attached model can live longer than the pane. Such
    // a model must still exist here, or have been detached with AttachModel(nullptr) before.
    if (model_)
        model_->SetChangeListener({});
}

// Switches the pane to another model, which stays the caller's property; null goes back to the
// pane's own. A running edit is ended first, while model_ still points to the model that the
// edited item belongs to.
void CSkinTree::AttachModel(TreeModel* model) {
    if (editing_)
        EndEditing();
    // Otherwise the model being left would go on reporting its changes to this pane.
    if (model_)
        model_->SetChangeListener({});
    model_ = model ? model : ownModel_.get();
    model_->SetChangeListener([this](TreeChange change) { OnModelChanged(change); });
    // Rows are numbered before the scroll range and the on-screen rows are read from the model.
    model_->Renumber();
    UpdateScrollBar();
    Layout();
    emit StateChanged();
}

// Makes the pane the bar's buddy, so that the bar's events reach customEvent, and brings the bar
// to the pane's enabled state and range. Null leaves the pane without a bar.
void CSkinTree::SetScrollBar(CSkinScrollBar* bar) {
    scrollBar_ = bar;
    if (bar) {
        bar->SetBuddy(this);
        bar->setEnabled(isEnabled());
        UpdateScrollBar();
    }
}

// The pane's own model gets the clock as well, so it is in force after a later
// AttachModel(nullptr). The copy has to precede the move.
void CSkinTree::SetClock(TreeClock clock) {
    ownModel_->SetClock(clock);
    if (model_ != ownModel_.get())
        model_->SetClock(std::move(clock));
}

// Compares with the thread this widget lives in, which is how a call from a worker is told apart.
bool CSkinTree::OnGuiThread() const {
    return QThread::currentThread() == thread();
}

// Runs in whichever thread changed the model. No widget may be touched from a worker, so that case
// ends with the flag alone.
void CSkinTree::OnModelChanged(TreeChange change) {
    if (!OnGuiThread()) {
        // A worker is building while the pane is disabled: re-read everything when enabled.
        stale_ = true;
        return;
    }
    // Only a change of the rows can alter the scroll range; other changes need just a new picture.
    if (change == TreeChange::Rows)
        UpdateScrollBar();
    emit StateChanged();
    // Laid out at once, because neither paintEvent nor EnsureLayout does it for a disabled pane.
    if (!isEnabled()) {
        // The GUI thread owns the model now; make the picture shown while disabled current.
        Layout();
        return;
    }
    // The layout is put off until the next paint or hit test, so a burst of changes costs one
    // layout instead of one per change.
    dirty_ = true;
    update();
}

// Call this before relying on item positions or the on-screen list, which are out of date while
// dirty_ is set.
void CSkinTree::EnsureLayout() {
    if (dirty_ && isEnabled())
        Layout();
}

void CSkinTree::UpdateScrollBar() {
    if (!scrollBar_)
        return;
    if (!OnGuiThread()) {
        stale_ = true;
        return;
    }
    SkinScrollInfo info;
    info.fMask = SkinScroll::All;
    info.nMin = 0;
    // The maximum is the last row's index, not the count: 50 shown rows give 49, an empty tree
    // gives -1.
    info.nMax = model_->GetShownRowCount() - 1;
    // Counts whole rows only: a pane 12.5 rows high reports a page of 12.
    info.nPage = static_cast<std::uint32_t>(height() / kRowHeight);
    info.nPos = static_cast<int>(scrollPos_);
    info.nTrackPos = info.nPos;
    scrollBar_->SetScrollInfo(info, true);
}

// Negative rows become 0. The bar is updated along with the picture so that the two agree.
void CSkinTree::SetScrollPosition(int row) {
    scrollPos_ = row < 0 ? 0 : row;
    UpdateScrollBar();
    Layout();
}

void CSkinTree::Layout() {
    // A worker scrolling the pane it fills (while the pane is disabled) leaves the picture to
    // the enabling.
    if (!OnGuiThread()) {
        stale_ = true;
        return;
    }
    // Cleared before rendering, so that a change reported while the rows are drawn marks the
    // picture dirty again.
    dirty_ = false;
    const int first = static_cast<int>(scrollPos_);
    // The last row may be cut off by the lower edge. At position 3 a pane 12.5 rows high gets
    // 15.5, cut to 15, so rows 3 to 15 are drawn.
    const int last = static_cast<int>(scrollPos_ + height() / static_cast<double>(kRowHeight));
    model_->SetOnScreenRows(first, last);
    Render();
    update();
}

void CSkinTree::Render() {
    // The picture is replaced only when it no longer fits the pane; otherwise it is painted over.
    if (!OffscreenFits())
        offscreen_ = NewOffscreenImage(size(), devicePixelRatioF());
    if (offscreen_.isNull())
        return;
    QPainter p(&offscreen_);
    PrepareSkinPainter(p);
    p.fillRect(rect(), kUnderlay);
    if (!background_.isNull())
        DrawSkinArea(p, rect(), background_);
    p.setFont(uiFont_);
    p.setBackgroundMode(Qt::TransparentMode);
    // A fractional position moves the first row up past the edge: 3.25 gives -0.25 of a row
    // height, a whole number gives 0.
    int y = static_cast<int>((std::trunc(scrollPos_) - scrollPos_) * kRowHeight);
    // Copy: a DrawItem override must not be able to invalidate what is being walked.
    const std::vector<TreeItem*> rows(model_->OnScreenItems().begin(), model_->OnScreenItems().end());
    for (TreeItem* item : rows) {
        // GetHitRect, GetLabelRect, GetExpandBoxRect and the editor's placement read this y later,
        // so what is clicked matches what was drawn.
        model_->SetItemY(item, y);
        // Keeps pen, font or clip changes made for one row from reaching the next.
        p.save();
        DrawItem(p, item, y);
        p.restore();
        y += kRowHeight;
    }
}

void CSkinTree::DrawFocusFrame(QPainter& painter) {
    // The pane with the keyboard focus is framed in the focus green, also while it is empty or
    // its label is edited; the chosen row is marked by its fill.
    if (!isEnabled() || !(hasFocus() || (editing_ && edit_->hasFocus())))
        return;
    painter.save();
    painter.setPen(QPen(SkinColour::FocusMark, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen one unit wide is centred on its line. Moving the line in by half a unit puts the whole
    // stroke inside the pane: at width 100 it runs from 0.5 to 99.5.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

void CSkinTree::paintEvent(QPaintEvent*) {
    // While disabled the model may be in a worker's hands: show the last picture only.
    if (isEnabled() && (dirty_ || !OffscreenFits()))
        Layout();
    QPainter p(this);
    PrepareSkinPainter(p);
    // With no offscreen picture the pane is still covered, by underlay and background without
    // rows, as the opaque attribute demands.
    if (offscreen_.isNull()) {
        p.fillRect(rect(), kUnderlay);
        if (!background_.isNull())
            DrawSkinArea(p, rect(), background_);
        DrawFocusFrame(p);
        return;
    }
    p.drawImage(QPoint(0, 0), offscreen_);
    // The frame goes straight onto the widget, on top of the copied picture, and so is not part of
    // the offscreen image.
    DrawFocusFrame(p);
}

int CSkinTree::LabelWidth(const std::string& text) const {
    return LabelWidth(ToQt(text));
}

int CSkinTree::LabelWidth(const QString& text) const {
    return QFontMetrics(uiFont_).horizontalAdvance(text);
}

// Gives the label as it is painted, cut with an ellipsis if it is too wide. The selection box and
// hit rects are measured from this text too, so they end where the visible text ends.
QString CSkinTree::DrawnLabel(const TreeItem* item) const {
    const QString label = ToQt(item->Text());
    const QFontMetrics metrics(uiFont_);
    // The selection's box reaches 2 pixels past the text.
    const int room = width() - (item->Depth() + 1) * kIndent - 2;
    if (metrics.horizontalAdvance(label) <= room)
        return label;
    // A deep item's label can start beyond the right edge, which makes the room negative; the
    // width passed on is then 0.
    return metrics.elidedText(label, Qt::ElideRight, std::max(room, 0));
}

bool CSkinTree::HasItemImage(const TreeItem* item) const {
    return item->Depth() == 1;
}

// A null picture tells DrawItem to use the strip's image instead.
QImage CSkinTree::ItemPicture(const TreeItem*) {
    return {};
}

// Lays a row out in columns of kIndent: the expand box at depth - 1, the picture at depth, the
// label at depth + 1. For depth 1 that is 0, 1 and 2 indents. In the strips, images 0 and 1 are
// the box of an expanded and a collapsed item, 2 is the ordinary picture and 3 the one for an
// expanded item with children.
void CSkinTree::DrawItem(QPainter& painter, TreeItem* item, int y) {
    const int depth = item->Depth();
    const int x = (depth - 1) * kIndent;
    const bool enabled = isEnabled();
    const QImage(&images)[4] = enabled ? stripEnabled_ : stripDisabled_;
    QColor text, highlight;
    if (depth == 1) {
        text = enabled ? kDepth1Text : kDepth1TextDisabled;
        highlight = kDepth1Highlight;
        if (item->HasChildren())
            painter.drawImage(QPoint(x, y), images[item->IsExpanded() ? 0 : 1]);
    } else {
        text = enabled ? kText : kTextDisabled;
        highlight = kHighlight;
    }
    if (depth > 0 && HasItemImage(item)) {
        const QRect place(depth * kIndent, y, kRowHeight, kRowHeight);
        const QImage picture = ItemPicture(item);
        if (!picture.isNull()) {
            painter.save();
            // The picture is scaled to the square of one row height, so smoothing is switched on
            // for this drawing alone.
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(place, picture);
            painter.restore();
        } else {
            painter.drawImage(place.topLeft(), images[item->IsExpanded() && item->HasChildren() ? 3 : 2]);
        }
    }
    if (item == model_->GetEditItem())
        return; // the editor covers the label

    const QString label = DrawnLabel(item);
    const int left = (depth + 1) * kIndent;
    QRect box(left, y, LabelWidth(label), kRowHeight);
    box.adjust(-2, 0, 2, 0);
    QColor colour = text;
    // Every chosen row has the selection's fill; the dotted frame marks the one the keys move.
    const bool current = item == model_->GetSelectedItem();
    // A disabled pane shows no selection at all, though the model keeps it.
    if ((current || item->IsChosen()) && enabled) {
        const bool focused = hasFocus();
        painter.fillRect(box, focused ? SkinColour::Selection : SkinColour::SelectionInactive);
        if (current) {
            // The keyboard focus, marked as the skinned buttons mark it.
            QPen pen(focused ? QColor(SkinColour::FocusMark) : kDottedPen);
            pen.setStyle(Qt::DotLine);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and
            // height; the adjustment keeps the dots on the fill.
            painter.drawRect(box.adjusted(0, 0, -1, -1));
        }
        if (focused)
            colour = highlight;
    }
    painter.setPen(colour);
    painter.setFont(uiFont_);
    // The text starts at the same place as `left`: x is depth - 1 indents, plus 2 makes depth + 1.
    painter.drawText(QRect(x + 2 * kIndent, y, width(), kRowHeight),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label);
}

// Empty for an item that is not on screen, since its stored y belongs to an earlier layout. An
// empty rectangle contains no point, so callers can test it without a check.
QRect CSkinTree::GetExpandBoxRect(const TreeItem* item) const {
    if (!model_->IsValidItem(item) || !item->IsOnScreen())
        return {};
    return QRect((item->Depth() - 1) * kIndent, item->Y(), 16, 16);
}

// Spans the picture column and the label: it starts at depth indents and is one indent plus the
// drawn text wide, ending with the text.
QRect CSkinTree::GetHitRect(const TreeItem* item) const {
    if (!model_->IsValidItem(item) || !item->IsOnScreen())
        return {};
    return QRect(item->Depth() * kIndent, item->Y(), kIndent + LabelWidth(DrawnLabel(item)), kRowHeight);
}

QRect CSkinTree::GetLabelRect(const TreeItem* item) const {
    if (!model_->IsValidItem(item) || !item->IsOnScreen())
        return {};
    return QRect((item->Depth() + 1) * kIndent, item->Y(), LabelWidth(DrawnLabel(item)), kRowHeight);
}

TreeItem* CSkinTree::HitTest(QPoint point) {
    // A disabled tree's model may be in a worker's hands.
    if (!isEnabled())
        return nullptr;
    EnsureLayout();
    for (TreeItem* item : model_->OnScreenItems())
        if (GetHitRect(item).contains(point))
            return item;
    return nullptr;
}

// Opens or closes an item from its expand box. The selection time is put back afterwards, so a
// click on the box does not count as the first of the two slow clicks that start a rename.
void CSkinTree::ToggleAndSelect(TreeItem* item) {
    const std::uint32_t kept = model_->GetLastSelectionTime();
    model_->Expand(item, TreeToggle);
    model_->SelectItem(item);
    model_->SetLastSelectionTime(kept);
    Layout();
}

void CSkinTree::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Taking the focus also ends a running edit, through the editor's FocusOut. It therefore comes
    // before the layout and the hit tests.
    setFocus(Qt::MouseFocusReason);
    EnsureLayout();
    const QPoint point = event->position().toPoint();
    // A copy, because the calls made for a hit can change the model's own on-screen list.
    const std::vector<TreeItem*> rows(model_->OnScreenItems().begin(), model_->OnScreenItems().end());
    for (TreeItem* item : rows)
        if (GetExpandBoxRect(item).contains(point)) {
            ToggleAndSelect(item);
            return;
        }
    // A new press drops the pending row of an earlier one.
    collapseTo_ = nullptr;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    for (TreeItem* item : rows) {
        if (!GetHitRect(item).contains(point))
            continue;
        if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier)) {
            ChooseWithModifiers(item, modifiers);
            return;
        }
        // A press inside several chosen rows keeps them for a drag; a click without one chooses
        // the row alone when the button comes up.
        if (item->IsChosen() && model_->GetChosenCount() > 1) {
            collapseTo_ = item;
            return;
        }
        if (item == model_->GetSelectedItem()) {
            // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFF00 to 0x200 it
            // gives 0x300, which is 768 and opens the editor.
            const std::uint32_t elapsed = model_->Now() - model_->GetLastSelectionTime();
            if (elapsed > kEditMinDelay && elapsed < kEditMaxDelay)
                EditLabel(item);
            else
                model_->TouchSelectionTime();
        } else {
            model_->SelectItem(item);
            Layout();
        }
        return;
    }
    QWidget::mousePressEvent(event);
}

void CSkinTree::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    EnsureLayout();
    const QPoint point = event->position().toPoint();
    const std::vector<TreeItem*> rows(model_->OnScreenItems().begin(), model_->OnScreenItems().end());
    // Qt delivers an ordinary press before the double-click, and that press has already toggled
    // the box once; this is the second toggle.
    for (TreeItem* item : rows)
        if (GetExpandBoxRect(item).contains(point))
            ToggleAndSelect(item);

    // A toggle may have moved rows, so the hit is looked for in the new layout.
    EnsureLayout();
    TreeItem* hit = nullptr;
    for (TreeItem* item : model_->OnScreenItems())
        if (GetHitRect(item).contains(point)) {
            hit = item;
            break;
        }
    if (!hit) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    if (hit == model_->GetSelectedItem()) {
        // The same test as for a single press: a slow second click renames, anything else
        // activates the row.
        const std::uint32_t elapsed = model_->Now() - model_->GetLastSelectionTime();
        if (elapsed > kEditMinDelay && elapsed < kEditMaxDelay) {
            EditLabel(hit);
        } else {
            model_->TouchSelectionTime();
            OnItemActivate(hit);
        }
    } else {
        model_->SelectItem(hit);
        Layout();
        OnItemActivate(hit);
    }
    // The activation may have changed the tree: look again.
    TreeItem* under = HitTest(point);
    // The row drawn first on screen is neither opened nor closed. The test is on the screen
    // position: scrolled to row 5, it is row 5 that is exempt.
    const auto screen = model_->OnScreenItems();
    if (under && !(screen.size() > 0 && screen[0] == under)) {
        model_->Expand(under, TreeToggle);
        Layout();
    }
}

// Shift wins when both keys are down: it chooses a range, while Ctrl alone flips the one row.
void CSkinTree::ChooseWithModifiers(TreeItem* item, Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::ShiftModifier)
        model_->ChooseRange(item);
    else
        model_->ChooseItem(item, !item->IsChosen());
    Layout();
}

void CSkinTree::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && collapseTo_) {
        // Looked up again: the press's row may have gone meanwhile.
        TreeItem* pressed = std::exchange(collapseTo_, nullptr);
        TreeItem* item = HitTest(event->position().toPoint());
        // The remembered pointer is only compared; what gets dereferenced is the item the hit test
        // has just found.
        if (item && item == pressed && item->IsChosen()) {
            model_->SelectItem(item);
            Layout();
        }
    }
    // The right click is reported when the button comes up, with the point in the pane's own
    // coordinates.
    if (event->button() == Qt::RightButton) {
        TreeNotify notify{event->position().toPoint()};
        long result = 0;
        OnRightClick(&notify, &result);
    }
    QWidget::mouseReleaseEvent(event);
}

// Starts a drag on the first move that has the left button down when the move before it had not.
// Later moves of the same drag find the button in previousButtons_ and do not start it again.
void CSkinTree::mouseMoveEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    Qt::MouseButtons previous = previousButtons_;
    if (!capture_) {
        // Entering with the button already down must not start a drag.
        capture_ = true;
        previous |= Qt::LeftButton;
    } else if (!rect().contains(point)) {
        // Outside the pane with the button held: the next move counts as entering, so coming back
        // does not start a second drag.
        capture_ = false;
    }
    const Qt::MouseButtons now = event->buttons();
    if ((now & Qt::LeftButton) && !(previous & Qt::LeftButton) && !editing_) {
        collapseTo_ = nullptr; // the chosen rows are dragged
        TreeNotify notify{point};
        long result = 0;
        OnBeginDrag(&notify, &result);
    }
    previousButtons_ = now;
    QWidget::mouseMoveEvent(event);
}

void CSkinTree::leaveEvent(QEvent* event) {
    capture_ = false;
    QWidget::leaveEvent(event);
}

bool CSkinTree::event(QEvent* event) {
    // Every key meant for the tree is taken here while no label is edited; Tab and Shift+Tab, and
    // any key the tree has no use for (Ctrl+Z), go on to the window.
    if (event->type() == QEvent::KeyPress && !editing_) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return QWidget::event(event);
        if (!HandleKey(key->key(), key->modifiers()))
            return QWidget::event(event);
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Returns true when the key is used up; false lets event() pass it on to Qt's own handling. The
// wheel also comes through here, as Up and Down without modifiers.
bool CSkinTree::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_A && (modifiers & Qt::ControlModifier)) {
        // The saves and games: the top row is the card or database itself.
        if (model_->ChooseAllShown(model_->GetShownRowCount() > 1 ? 1 : 0)) {
            EnsureVisible();
            UpdateScrollBar();
        }
        return true;
    }
    TreeItem* selection = model_->GetSelectedItem();
    if (!selection)
        return OnKeyWithoutSelection(key);
    // One row less than fits, so a page step keeps a row in common: 12 whole rows give 11. Very
    // low panes still move by 1.
    const int page = std::max(1, height() / kRowHeight - 1);
    // Shift with a key that moves the selection chooses every row on the way.
    extendChoice_ = (modifiers & Qt::ShiftModifier) != 0;
    // Clears the flag on whichever return is taken. MoveSelection and SelectRow read it, and one
    // left set would make a later wheel step extend the choice.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{extendChoice_};
    switch (key) {
    case Qt::Key_Up:
        MoveSelection(-1);
        return true;
    case Qt::Key_Down:
        MoveSelection(1);
        return true;
    case Qt::Key_Right:
        // Only rows of depth 1 open and close with the arrows; on deeper rows the key is used up
        // without effect.
        if (selection->Depth() == 1) {
            model_->Expand(selection, TreeExpand);
            Layout();
        }
        return true;
    case Qt::Key_Left:
        if (selection->Depth() == 1) {
            model_->Expand(selection, TreeCollapse);
            Layout();
        }
        return true;
    case Qt::Key_Home:
        SelectRow(0);
        return true;
    case Qt::Key_End:
        SelectRow(model_->GetShownRowCount() - 1);
        return true;
    case Qt::Key_PageUp:
        SelectRow(std::max(0, selection->Row() - page));
        return true;
    case Qt::Key_PageDown:
        SelectRow(std::min(model_->GetShownRowCount() - 1, selection->Row() + page));
        return true;
    case Qt::Key_F2:
        // As the slow second click: only where the pane allows renaming.
        EnsureVisible();
        UpdateScrollBar();
        EditLabel(selection);
        return true;
    case Qt::Key_F10:
        // Plain F10 is left to the window; with Shift it opens the context menu like the Menu key.
        if (!(modifiers & Qt::ShiftModifier))
            return false;
        OpenMenuAtSelection();
        return true;
    case Qt::Key_Menu:
        OpenMenuAtSelection();
        return true;
    case Qt::Key_Delete:
        OnDeleteKey(selection);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ActivateSelection();
        return true;
    default:
        return false;
    }
}

// Past the first or last row the model has no item, so the selection stays where it is.
void CSkinTree::MoveSelection(int delta) {
    TreeItem* selection = model_->GetSelectedItem();
    if (!selection)
        return;
    TreeItem* target = model_->GetItemAtRow(selection->Row() + delta);
    if (!target)
        return;
    extendChoice_ ? model_->ChooseRange(target) : model_->SelectItem(target);
    EnsureVisible();
    // EnsureVisible may have changed the scroll position but does not tell the bar.
    UpdateScrollBar();
    Layout();
}

void CSkinTree::SelectRow(int row) {
    TreeItem* target = model_->GetItemAtRow(row);
    if (!target)
        return;
    extendChoice_ ? model_->ChooseRange(target) : model_->SelectItem(target);
    EnsureVisible();
    UpdateScrollBar();
    Layout();
}

void CSkinTree::ActivateSelection() {
    TreeItem* selection = model_->GetSelectedItem();
    // A selection under a collapsed game has no row a double-click could reach.
    if (!selection || selection->Row() < 0)
        return;
    EnsureVisible();
    UpdateScrollBar();
    model_->TouchSelectionTime();
    OnItemActivate(selection);
    // Then, as the double-click does, the item opens or closes unless it is the top row.
    if (!model_->IsValidItem(selection) || model_->GetSelectedItem() != selection || !isEnabled())
        return;
    EnsureLayout();
    const auto screen = model_->OnScreenItems();
    if (selection->IsOnScreen() && !(screen.size() > 0 && screen[0] == selection)) {
        model_->Expand(selection, TreeToggle);
        Layout();
    }
}

void CSkinTree::OpenMenuAtSelection() {
    TreeItem* selection = model_->GetSelectedItem();
    if (!selection || selection->Row() < 0)
        return;
    EnsureVisible();
    UpdateScrollBar();
    EnsureLayout();
    const QRect hit = GetHitRect(selection);
    if (hit.isEmpty())
        return;
    // Imitates a right click one pixel into the label at the row's middle, so a handler that looks
    // up the row at this point finds the selection.
    TreeNotify notify{QPoint(hit.left() + kIndent + 1, hit.center().y())};
    long result = 0;
    OnRightClick(&notify, &result);
}

void CSkinTree::wheelEvent(QWheelEvent* event) {
    // Accepted even when nothing moves, so the turn does not go on to a parent widget.
    event->accept();
    if (editing_)
        return;
    // Fine-grained wheels send parts of a notch, which are saved up: three turns of 50 make 150,
    // that is one step with 30 left over.
    wheelRemainder_ += event->angleDelta().y();
    if (wheelRemainder_ >= kWheelNotch) {
        const int steps = wheelRemainder_ / kWheelNotch;
        wheelRemainder_ %= kWheelNotch;
        for (int i = 0; i < steps; ++i)
            HandleKey(Qt::Key_Up);
    } else if (wheelRemainder_ <= -kWheelNotch) {
        // The same for turning down, calculated on the positive amount: -250 gives two steps and
        // leaves -10.
        const int steps = (-wheelRemainder_) / kWheelNotch;
        wheelRemainder_ = -((-wheelRemainder_) % kWheelNotch);
        for (int i = 0; i < steps; ++i)
            HandleKey(Qt::Key_Down);
    }
}

// Scrolls just far enough to show the selected row whole. With 12 whole rows at position 3, row 15
// gives 15 - 12 + 1 = 4, and row 2 gives 2. Callers follow it with UpdateScrollBar.
void CSkinTree::EnsureVisible() {
    TreeItem* selection = model_->GetSelectedItem();
    // A selection under a collapsed parent has no row to scroll to.
    if (!selection || selection->Row() < 0)
        return;
    const int rows = height() / kRowHeight;
    const int row = selection->Row();
    if (row < scrollPos_) {
        scrollPos_ = row;
    } else if (row >= scrollPos_ + rows) {
        scrollPos_ = row - rows + 1;
        if (scrollPos_ < 0)
            scrollPos_ = 0;
    }
    Layout();
}

void CSkinTree::customEvent(QEvent* event) {
    if (event->type() == SkinScrollEvent::EventType()) {
        auto* e = static_cast<SkinScrollEvent*>(event);
        OnScrollBarNotify(e->Code(), e->Position());
        return;
    }
    QWidget::customEvent(event);
}

void CSkinTree::OnScrollBarNotify(int code, int position) {
    (void)code;
    // The bar's own position is used rather than the event's. It is read before setFocus, because
    // an edit ended by the focus change can alter the rows and write the old scrollPos_ back to
    // the bar.
    if (scrollBar_)
        position = scrollBar_->GetPos();
    setFocus(Qt::OtherFocusReason);
    scrollPos_ = position;
    UpdateScrollBar();
    Layout();
    if (scrollBar_)
        scrollBar_->SetPos(position, true);
}

// Opens the editor over an item's label and returns it, or null when label editing is off, the
// item is not valid or may not be renamed, or it has no row on screen.
QLineEdit* CSkinTree::EditLabel(TreeItem* item) {
    if (!labelEdit_ || !model_->IsValidItem(item) || !CanRenameItem(item))
        return nullptr;
    EnsureLayout();
    // The editor sits on the label's row; an item that is not on screen has none.
    if (!item->IsOnScreen())
        return nullptr;
    // Set before PlaceEditor and Layout: the one takes its row from the edit item, the other
    // leaves that item's label undrawn.
    model_->SetEditItem(item);
    editing_ = true;
    const QPalette::ColorRole roles[] = {QPalette::Base, QPalette::Window};
    QPalette palette = edit_->palette();
    for (auto role : roles)
        palette.setColor(role, Qt::black);
    palette.setColor(QPalette::Text, item->Depth() == 1 ? kDepth1Highlight : kHighlight);
    // Selected text in the skin's green rather than the desktop's highlight.
    palette.setColor(QPalette::Highlight, kDepth1TextDisabled);
    palette.setColor(QPalette::HighlightedText, kHighlight);
    edit_->setPalette(palette);
    edit_->setAutoFillBackground(true);
    {
        // Filling in the old name is not typing; with signals blocked the editor is placed once,
        // by the call below.
        const QSignalBlocker block(edit_);
        edit_->setText(ToQt(item->Text()));
    }
    PlaceEditor(LabelWidth(item->Text()));
    edit_->show();
    edit_->setFocus(Qt::OtherFocusReason);
    edit_->selectAll();
    Layout();
    return edit_;
}

// The text width plus 15, at least 30, but no wider than the space to the right edge. Text of 100
// gives 115 and text of 10 gives 30; with only 20 left to the edge it is 20.
void CSkinTree::PlaceEditor(int textWidth) {
    TreeItem* item = model_->GetEditItem();
    if (!item)
        return;
    const int left = (item->Depth() + 1) * kIndent;
    int w = std::max(textWidth + 15, 30);
    // The client's right edge wins over the minimum width.
    w = std::min(w, width() - left);
    edit_->setGeometry(left - 3, item->Y(), w, kRowHeight);
}

// Closes the editor and, unless Esc was pressed, offers the text to OnRenameItem; the model's text
// changes only if that returns true. Moving the focus and hiding the editor raise FocusOut, which
// leads back here, so endingEdit_ keeps the rename from running twice.
void CSkinTree::EndEditing() {
    if (!editing_ || endingEdit_)
        return;
    endingEdit_ = true;
    TreeItem* item = model_->GetEditItem();
    if (item && !edit_->property("cancelled").toBool()) {
        const std::string text = edit_->text().toStdString();
        if (OnRenameItem(item, text))
            model_->SetItemText(item, text);
    }
    // Reset for the next edit, which would otherwise begin as cancelled.
    edit_->setProperty("cancelled", false);
    // The focus returns to the tree only if the editor still has it; when the user has gone to
    // another widget it stays there.
    if (edit_->hasFocus())
        setFocus(Qt::OtherFocusReason);
    edit_->hide();
    // The slow-click wait starts afresh, so time spent typing does not count towards the next
    // rename.
    model_->TouchSelectionTime();
    editing_ = false;
    // Cleared before the layout, so that the label is drawn again where the editor was.
    model_->SetEditItem(nullptr);
    Layout();
    endingEdit_ = false;
}

bool CSkinTree::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_) {
        // Losing the focus ends the edit and keeps the typed text, as Enter does.
        if (event->type() == QEvent::FocusOut) {
            if (!isEnabled())
                focusLostByDisabling_ = true;
            EndEditing();
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                // Enter keeps the typed name, Esc the old one.
                edit_->setProperty("cancelled", key == Qt::Key_Escape);
                EndEditing();
                // The key is used up here and does not reach the line edit or the window.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Disabling ends an edit, parks the focus on the parent and draws the disabled picture once more
// from the model. A worker may therefore take the model only after setEnabled(false) has returned,
// and must be done with it before the pane is enabled.
void CSkinTree::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    const bool enabled = isEnabled();
    if (!enabled) {
        if (editing_)
            EndEditing();
        // Qt has already handed the focus on to the next widget; it belongs to the parent.
        if ((hasFocus() || edit_->hasFocus() || focusLostByDisabling_) && parentWidget()) {
            regainFocus_ = true;
            parentWidget()->setFocus(Qt::OtherFocusReason);
        }
        focusLostByDisabling_ = false;
    } else if (regainFocus_) {
        regainFocus_ = false;
        // The focus is taken back only if it is still parked on the parent or the window, or
        // nowhere; a widget the user has moved to keeps it.
        const QWidget* now = window()->focusWidget();
        if (!now || now == window() || now == parentWidget())
            setFocus(Qt::OtherFocusReason);
    }
    if (scrollBar_)
        scrollBar_->setEnabled(enabled);
    // Reads and clears the flag in one step. Row numbers and scroll range are rebuilt before the
    // layout below uses them.
    if (enabled && stale_.exchange(false)) {
        model_->Renumber();
        UpdateScrollBar();
    }
    Layout();
    emit StateChanged();
}

void CSkinTree::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (!isEnabled())
        return;
    // Reached by Tab with nothing chosen: the first row, so that the focus shows and the arrow
    // keys have a place to start from.
    const bool byKeyboard =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (byKeyboard && !model_->GetSelectedItem() && model_->GetFirstItem()) {
        model_->SelectItem(model_->GetFirstItem());
        EnsureVisible();
        UpdateScrollBar();
    }
    // The selection's fill, frame and text colour depend on the focus, so the rows are drawn
    // again.
    Layout();
}

void CSkinTree::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (isEnabled())
        Layout();
    else
        focusLostByDisabling_ = true;
}

// Qt calls this to pass the focus on when a focused widget is disabled. The parent gets it instead
// of the next widget, and regainFocus_ has changeEvent fetch it back on enabling.
bool CSkinTree::focusNextPrevChild(bool next) {
    if (isEnabled() || !parentWidget())
        return QWidget::focusNextPrevChild(next);
    regainFocus_ = true;
    parentWidget()->setFocus(Qt::OtherFocusReason);
    return true;
}

void CSkinTree::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A disabled pane does not read the model here; the layout on enabling picks up the new size.
    if (isEnabled()) {
        UpdateScrollBar();
        Layout();
    }
}

void CSkinTree::OnItemActivate(TreeItem*) {}

void CSkinTree::OnDeleteKey(TreeItem*) {}

// False sends the key on to Qt's own handling; an override returns true for keys it has used.
bool CSkinTree::OnKeyWithoutSelection(int) {
    return false;
}

// By default a rename is turned down and the old label stays. An override that returns true has
// EndEditing store the text in the model.
bool CSkinTree::OnRenameItem(TreeItem*, const std::string&) {
    return false;
}

bool CSkinTree::CanRenameItem(TreeItem*) {
    return true;
}

// The callers pass pointers to local variables, so an override must not keep them after it
// returns.
void CSkinTree::OnBeginDrag(TreeNotify*, long*) {}

void CSkinTree::OnRightClick(TreeNotify*, long*) {}
