// Renders the skin to PNG files for review: pendrel_gallery <folder>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QPainter>

#include <algorithm>
#include <cstdio>

#include "tools/gallery/TreeGallery.h"
#include "ui/SkinBitmaps.h"

namespace {
QString gOut;

void SavePicture(const QImage& image, const QString& name) {
    const QString path = gOut + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!image.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// Every picture of the skin on one sheet, each labelled with its id.
void RenderSheet() {
    QStringList names;
    QDirIterator it(QStringLiteral(":/bitmaps"));
    while (it.hasNext())
        names << it.next();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).baseName().toInt() < QFileInfo(b).baseName().toInt() ||
               (QFileInfo(a).baseName().toInt() == QFileInfo(b).baseName().toInt() && a < b);
    });
    const int width = 1500;
    int x = 10, y = 10, rowHeight = 0;
    struct Placed { QString name; QPoint at; QImage image; };
    std::vector<Placed> placed;
    for (const QString& name : names) {
        QImage image(name);
        if (image.width() < 40 && image.height() < 40)
            image = image.scaled(image.size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation);
        if (x + image.width() > width - 10) {
            x = 10;
            y += rowHeight + 24;
            rowHeight = 0;
        }
        placed.push_back({QFileInfo(name).baseName(), QPoint(x, y), image});
        x += std::max(image.width(), 40) + 14;
        rowHeight = std::max(rowHeight, image.height());
    }
    QImage sheet(width, y + rowHeight + 30, QImage::Format_ARGB32);
    sheet.fill(QColor(90, 90, 96));
    QPainter p(&sheet);
    p.setPen(Qt::white);
    for (const Placed& item : placed) {
        p.drawImage(item.at, item.image);
        p.drawText(QRect(item.at.x(), item.at.y() + item.image.height() + 2, 120, 16), Qt::AlignLeft, item.name);
    }
    p.end();
    SavePicture(sheet, QStringLiteral("00-bitmaps"));
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    gOut = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(gOut);
    RenderSheet();
    RenderTreeGallery(gOut);
    return 0;
}
