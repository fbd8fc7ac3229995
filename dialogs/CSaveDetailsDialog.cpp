/*
 * Extends the common save dialog with two date rows when the description has card stamps, and with
 * a read-only switch. The background picture has no room for these rows, so AddCardStamps builds
 * one 52 pixels taller out of pieces of the old one and moves the buttons down by the same amount.
 * It needs the background and buttons made by the base constructor, so it runs from this
 * constructor's body.
 */
#include "dialogs/CSaveDetailsDialog.h"

#include <QPainter>

#include "ui/SkinBitmaps.h"

namespace {
// The background's rows (in its own pixels): the creator row's band, label and box, and where
// the rows below the e-mail row go, above the buttons.
constexpr int kBandTop = 191, kBandHeight = 26, kInsertAt = 243;
// The label column, painted over with the ground of each row and written anew.
constexpr int kLabelLeft = 30, kLabelRight = 97;
} // namespace

CSaveDetailsDialog::CSaveDetailsDialog(QWidget* parent, const SaveDescription& description)
    : SaveDialogBase(parent, description,
                     Layout{SkinId::DetailsBackground, 0, 0, 257, SaveDialogControl::Ok, SkinId::OkNormal, SkinId::OkHover,
                            SkinId::OkPressed, 1069}) {
    if (description.cardStamps)
        AddCardStamps(*description.cardStamps);
}

void CSaveDetailsDialog::AddCardStamps(const CardStamps& stamps) {
    // Without a picture there is nothing to stretch: the dialog keeps its size and gets no date
    // rows.
    if (background.isNull())
        return;
    const qreal ratio = background.devicePixelRatio();
    const QSizeF logical = background.deviceIndependentSize();
    const int extra = 2 * kBandHeight;
    QImage taller(background.width(), qRound((logical.height() + extra) * ratio), QImage::Format_ARGB32_Premultiplied);
    taller.setDevicePixelRatio(ratio);
    // An opaque fill keeps the finished pixels opaque, so the value pixel() returns below can be
    // written straight into the premultiplied rows.
    taller.fill(Qt::black);
    {
        // The painter draws in logical pixels and has to end with this block, before the rows are
        // edited directly.
        QPainter painter(&taller);
        // Source rectangles count the picture's own pixels: at a ratio of 2 the band at 191, 26
        // high, is read from 382, 52 high.
        auto source = [&](qreal top, qreal height) {
            return QRectF(0, std::floor(top * ratio), background.width(), std::floor(height * ratio));
        };
        const qreal w = logical.width();
        painter.drawImage(QRectF(0, 0, w, kInsertAt), background, source(0, kInsertAt));
        for (int row = 0; row < 2; ++row)
            painter.drawImage(QRectF(0, kInsertAt + row * kBandHeight, w, kBandHeight), background,
                              source(kBandTop, kBandHeight));
        painter.drawImage(QRectF(0, kInsertAt + extra, w, logical.height() - kInsertAt), background,
                          source(kInsertAt, logical.height() - kInsertAt));
    }
    // The copied label goes: each pixel row of the new bands takes the ground left of it.
    const int left = int(kLabelLeft * ratio), right = int(kLabelRight * ratio);
    // At a ratio of 1 this covers rows 243 to 294 and columns 30 to 96. The colour is read anew
    // for each row, so a vertical shade in the band survives.
    for (int y = int(kInsertAt * ratio); y < int((kInsertAt + extra) * ratio) && y < taller.height(); ++y) {
        const QRgb ground = taller.pixel(left, y);
        auto* line = reinterpret_cast<QRgb*>(taller.scanLine(y));
        std::fill(line + left, line + std::min(right, taller.width()), ground);
    }
    background = taller;
    setFixedSize(qRound(logical.width()), qRound(logical.height()) + extra);
    // The mask is cut from size(), so the new size must be set first.
    setMask(RoundedRegion(size()));

    const QString labels[] = {QStringLiteral("Created"), QStringLiteral("Changed")};
    const std::string* values[] = {&stamps.created, &stamps.changed};
    const int ids[] = {SaveDialogControl::CardCreated, SaveDialogControl::CardChanged};
    for (int row = 0; row < 2; ++row) {
        // Text starts 6 pixels into its band: y is 249 for the first row and 275 for the second.
        const int y = kInsertAt + row * kBandHeight + (197 - kBandTop);
        auto* label = new QLabel(labels[row], this);
        label->setGeometry(kLabelLeft, y, kLabelRight - kLabelLeft - 3, 16);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, SkinColour::TipText);
        label->setPalette(palette);
        label->setAttribute(Qt::WA_TranslucentBackground);
        AddDragExclusion(label);
        AddTextField(ids[row], QRect(105, y, 267, 16), QString::fromStdString(FormatDisplayDate(*values[row])));
        ApplySkinFont(label);
        ApplySkinFont(TextField(ids[row]));
    }
    OkButton()->move(OkButton()->x(), OkButton()->y() + extra);
    CancelButton()->move(CancelButton()->x(), CancelButton()->y() + extra);
    update();
}

void CSaveDetailsDialog::SetReadOnly(bool value) {
    readOnly = value;
    SaveNameEdit()->setReadOnly(value);
    CommentsEdit()->setReadOnly(value);
}
