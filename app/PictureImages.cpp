/*
 * Turns decoded RGBA pictures into Qt images and keeps the results, so that repeated drawing does
 * not scale them again. Large and Small both get their record from Entry and call FittedImage only
 * when the image is missing or, for the small one, the size or ratio has changed. The records hold
 * weak references and so keep no picture alive.
 */
#include "app/PictureImages.h"

#include <QPainter>

#include <algorithm>

QImage ImageOfPicture(const Picture& picture) {
    // Widened before multiplying so that the product is not cut to 32 bits. A 64 x 64 picture must
    // bring exactly 16384 bytes, or the row copies below could read past its end.
    const size_t bytes = size_t(picture.width) * picture.height * 4;
    if (picture.width == 0 || picture.height == 0 || picture.rgba.size() != bytes)
        return {};
    QImage image(int(picture.width), int(picture.height), QImage::Format_RGBA8888);
    const size_t row = size_t(picture.width) * 4;
    for (uint32_t y = 0; y < picture.height; ++y)
        std::copy_n(picture.rgba.data() + y * row, row, image.scanLine(int(y)));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage FittedImage(const Picture& picture, int side, qreal ratio) {
    const QImage whole = ImageOfPicture(picture);
    if (whole.isNull() || side <= 0)
        return {};
    // Side 16 at ratio 2 gives 32 pixels. A 64 x 32 picture is then scaled to 32 x 16 and drawn 8
    // pixels down.
    const int pixels = std::max(1, qRound(side * ratio));
    const QImage scaled = whole.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.width() == pixels && scaled.height() == pixels) {
        QImage square = scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        square.setDevicePixelRatio(ratio);
        return square;
    }
    // A picture that is not square sits in the middle of the square.
    QImage square(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.drawImage(QPoint((pixels - scaled.width()) / 2, (pixels - scaled.height()) / 2), scaled);
    painter.end();
    square.setDevicePixelRatio(ratio);
    return square;
}

PictureImages::Kept* PictureImages::Entry(const std::shared_ptr<const Picture>& picture) {
    if (!picture)
        return nullptr;
    // Dead records are swept before the new one is added, so the reference taken below stays
    // valid. With 50 left the next sweep waits for 100 records, with 10 left for 64.
    if (kept_.size() >= pruneAt_) {
        std::erase_if(kept_, [](const auto& entry) { return entry.second.source.expired(); });
        pruneAt_ = std::max<size_t>(64, kept_.size() * 2);
    }
    Kept& kept = kept_[picture.get()];
    // The address of a picture that went may have been given to a new one.
    if (kept.source.lock() != picture)
        kept = Kept{picture, {}, {}, 0, 0};
    return &kept;
}

QImage PictureImages::Large(const std::shared_ptr<const Picture>& picture) {
    Kept* kept = Entry(picture);
    if (!kept)
        return {};
    if (kept->large.isNull())
        kept->large = FittedImage(*picture, kLargeSide);
    return kept->large;
}

QImage PictureImages::Small(const std::shared_ptr<const Picture>& picture, int side, qreal ratio) {
    Kept* kept = Entry(picture);
    if (!kept)
        return {};
    if (kept->small.isNull() || kept->smallSide != side || kept->smallRatio != ratio) {
        kept->small = FittedImage(*picture, side, ratio);
        kept->smallSide = side;
        kept->smallRatio = ratio;
    }
    return kept->small;
}
