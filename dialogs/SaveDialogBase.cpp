#include "dialogs/SaveDialogBase.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPixmap>

#include "resources/StringTable.h"
#include "ui/SkinBitmaps.h"

namespace {
QString FromText(const std::string& text) {
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
} // namespace

SaveDialogBase::SaveDialogBase(QWidget* parent, const SaveDescription& record, const Layout& layout)
    : CSkinDialog(layout.backgroundId, parent), description(record) {
    using namespace SaveDialogControl;
    setWindowTitle(QString::fromStdString(GetString(StringId::AppTitle)));
    const int dy = layout.rowOffset;

    AddTextField(GameName, QRect(105, 63 + dy, 267, 16), QString::fromStdString(record.gameName));
    // Wider than the blocks field: a shown date ("15 Nov 2004 13:45:07") needs about 110 pixels.
    AddTextField(Date, QRect(105, 171 + dy, kDateWidth, 16), QString::fromStdString(FormatDisplayDate(record.date)));
    AddTextField(Blocks, QRect(285, 171 + dy, 87, 16), QString::number(record.blocks));
    AddTextField(Creator, QRect(105, 197 + dy, 267, 16), QString::fromStdString(record.creator));
    AddTextField(CreatorEmail, QRect(105, 223 + dy, 267, 16), QString::fromStdString(record.creatorEmail));

    saveName = new QLineEdit(this);
    saveName->setObjectName(QString::number(SaveName));
    saveName->setGeometry(102, 88 + layout.editOffset, 271, 18);
    saveName->setText(FromText(record.saveName));
    StyleSkinEdit(saveName);
    AddDragExclusion(saveName);

    comments = new QPlainTextEdit(this);
    comments->setObjectName(QString::number(Comments));
    comments->setGeometry(102, 114 + layout.editOffset, 271, 48);
    comments->setPlainText(FromText(record.comments));
    comments->setTabChangesFocus(true);
    comments->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    comments->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    comments->document()->setDocumentMargin(1);
    StyleSkinEdit(comments);
    AddDragExclusion(comments);

    okButton = new CSkinButton(layout.okNormal, layout.okHover, layout.okPressed, this);
    okButton->SetControlId(layout.okId);
    okButton->setObjectName(QString::number(layout.okId));
    okButton->move(97, layout.buttonTop);
    cancelButton = new CSkinButton(SkinId::DialogCancelNormal, SkinId::DialogCancelHover,
                                   SkinId::DialogCancelPressed, this);
    cancelButton->SetControlId(Cancel);
    cancelButton->setObjectName(QString::number(Cancel));
    cancelButton->move(198, layout.buttonTop);
    okButton->SetKeyboardFocusable(true);
    cancelButton->SetKeyboardFocusable(true);
    connect(okButton, &CSkinButton::Clicked, this, [this] { Finish(SkinResult::Ok); });
    connect(cancelButton, &CSkinButton::Clicked, this, [this] { Finish(SkinResult::Cancel); });

    toolTip = new CSkinToolTip(this);
    toolTip->SetInitialDelay(1500);
    toolTip->SetAutoPopDelay(15000); // the automatic delay's usual ten times the initial one
    toolTip->SetMaxTipWidth(300);
    const QWidget* tools[] = {saveName, comments, okButton, cancelButton};
    for (int i = 0; i < 4; ++i)
        toolTip->AddTool(const_cast<QWidget*>(tools[i]),
                         QString::fromStdString(GetString(layout.firstTipString + i)));

    ApplySkinFont(this);
    setTabOrder(saveName, comments);
    saveName->setFocus();
    saveName->selectAll();
}

void SaveDialogBase::SetPicture(const QImage& picture) {
    if (picture.isNull() || pictureField)
        return;
    // The background is widened at a column of plain inside between the fields' boxes (which
    // end a few pixels past the fields) and the frame.
    constexpr int kFieldsRight = 105 + 267;
    constexpr int kAt = kFieldsRight + 12;
    constexpr int kGap = 8;
    WidenBackground(kAt, kPictureSide + kGap);
    pictureField = new QLabel(this);
    pictureField->setObjectName(QStringLiteral("picture"));
    pictureField->setGeometry(kAt + kGap / 2, 63, kPictureSide, kPictureSide);
    pictureField->setPixmap(QPixmap::fromImage(picture));
    pictureField->setScaledContents(true);
    pictureField->setAttribute(Qt::WA_TranslucentBackground);
    AddDragExclusion(pictureField);
}

QLabel* SaveDialogBase::AddTextField(int controlId, const QRect& place, const QString& text) {
    auto* field = new QLabel(this);
    field->setObjectName(QString::number(controlId));
    field->setTextFormat(Qt::PlainText);
    field->setGeometry(place);
    field->setText(text);
    StyleSkinText(field);
    AddDragExclusion(field);
    textFields[controlId] = field;
    return field;
}

QLabel* SaveDialogBase::TextField(int controlId) const {
    const auto found = textFields.find(controlId);
    return found == textFields.end() ? nullptr : found->second;
}

void SaveDialogBase::Finish(int result) {
    // Both buttons take the texts; callers ignore them after Cancel. Line breaks are handed
    // back as the description files keep them.
    resultSaveName = saveName->text().toStdString();
    resultComments = comments->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString();
    done(result);
}

void SaveDialogBase::keyPressEvent(QKeyEvent* event) {
    // Esc answers Cancel. Enter presses only a focused button (which takes it itself), never OK
    // from an edit field; the comments field keeps its own Enter for new lines.
    event->accept();
    if (event->key() == Qt::Key_Escape)
        Finish(SkinResult::Cancel);
}

void SaveDialogBase::closeEvent(QCloseEvent* event) {
    // Closing the window is answered as Cancel, never as accepted empty texts.
    if (isVisible())
        Finish(SkinResult::Cancel);
    event->accept();
}
