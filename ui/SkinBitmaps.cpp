/*
 * Loads pictures from the Qt resources by id and keeps their sizes in window units, whatever their
 * pixel density. The loaders for pixmaps and strips all go through LoadSkinImage, which picks the
 * fine or plain file; icons register their files directly. NewOffscreenImage and
 * OffscreenImageFits share the same ratio and rounding, so that an image made by the first passes
 * the second until size or density changes.
 */
#include "ui/SkinBitmaps.h"

#include <QBitmap>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {
QString SkinPath(int id, const char* suffix = "") {
    return QStringLiteral(":/bitmaps/%1%2.png").arg(id).arg(QLatin1String(suffix));
}

// The finer pictures pay off as soon as a window unit is more than one pixel.
bool WantsFineArt() {
    // The instance is tested first because the ratio can only be asked of an existing application;
    // without one the plain pictures are used.
    return QGuiApplication::instance() && qGuiApp->devicePixelRatio() > 1.0;
}
} // namespace

QImage LoadSkinImage(int id) {
    if (WantsFineArt()) {
        QImage fine(SkinPath(id, "@2x"));
        if (!fine.isNull()) {
            // The ratio makes the doubled pixels count as the same size in window units. An id
            // with no fine file falls through to the plain one.
            fine.setDevicePixelRatio(2.0);
            return fine;
        }
    }
    return QImage(SkinPath(id));
}

QSize SkinSize(const QImage& image) {
    return image.deviceIndependentSize().toSize();
}

void DrawSkinArea(QPainter& painter, const QRect& area, const QImage& image) {
    const qreal r = image.devicePixelRatio();
    // The source rectangle is in the picture's pixels, the target in window units: at ratio 2,
    // area (10, 20, 30, 40) reads from (20, 40, 60, 80).
    painter.drawImage(QRectF(area), image,
                      QRectF(area.x() * r, area.y() * r, area.width() * r, area.height() * r));
}

void PrepareSkinPainter(QPainter& painter) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

qreal ComposingRatio(qreal devicePixelRatio) {
    return std::max<qreal>(1.0, devicePixelRatio);
}

namespace {
QSize OffscreenPixels(const QSize& size, qreal ratio) {
    // Rounded up so that a partly covered last pixel still exists: 714 units at 1.25 are 892.5,
    // hence 893 pixels.
    return {int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))};
}
} // namespace

QImage NewOffscreenImage(const QSize& size, qreal devicePixelRatio) {
    const qreal r = ComposingRatio(devicePixelRatio);
    // The pixels start uninitialised, so the caller has to paint or fill the whole image before
    // showing it.
    QImage image(OffscreenPixels(size, r), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(r);
    return image;
}

bool OffscreenImageFits(const QImage& image, const QSize& size, qreal devicePixelRatio) {
    const qreal r = ComposingRatio(devicePixelRatio);
    return !image.isNull() && image.devicePixelRatio() == r && image.size() == OffscreenPixels(size, r);
}

QPixmap LoadSkinBitmap(int id) {
    return QPixmap::fromImage(LoadSkinImage(id));
}

QImage LoadSkinStripImage(int id) {
    const QImage loaded = LoadSkinImage(id);
    // The 32-bit format lets each pixel be read as a QRgb below. The comparison ignores alpha, and
    // matches become fully transparent. A missing picture has no rows and comes back null.
    QImage image = loaded.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFFu) == 0xFFFFFFu)
                line[x] = 0;
    }
    image.setDevicePixelRatio(loaded.devicePixelRatio());
    return image;
}

QPixmap LoadSkinStrip(int id) {
    return QPixmap::fromImage(LoadSkinStripImage(id));
}

QIcon LoadSkinIcon(int id) {
    QIcon icon;
    icon.addFile(SkinPath(id), QSize(32, 32));
    icon.addFile(SkinPath(id, "_16"), QSize(16, 16));
    // The 64 x 64 entry is added only when its file exists, so the icon does not list a size it
    // cannot supply.
    if (QFile::exists(SkinPath(id, "@2x")))
        icon.addFile(SkinPath(id, "@2x"), QSize(64, 64));
    return icon;
}
