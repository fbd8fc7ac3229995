#include "ui/SkinBitmaps.h"

#include <QBitmap>
#include <QString>

namespace {
QString SkinPath(int id, const char* suffix = "") {
    return QStringLiteral(":/bitmaps/%1%2.png").arg(id).arg(QLatin1String(suffix));
}
} // namespace

QImage LoadSkinImage(int id) {
    return QImage(SkinPath(id));
}

QPixmap LoadSkinBitmap(int id) {
    return QPixmap(SkinPath(id));
}

QPixmap LoadSkinStrip(int id) {
    QImage image = LoadSkinImage(id).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFFu) == 0xFFFFFFu)
                line[x] = 0;
    }
    return QPixmap::fromImage(image);
}

QIcon LoadSkinIcon(int id) {
    QIcon icon;
    icon.addFile(SkinPath(id), QSize(32, 32));
    icon.addFile(SkinPath(id, "_16"), QSize(16, 16));
    return icon;
}
