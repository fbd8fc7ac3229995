#pragma once
// What the gallery offers to renderers kept in other files, and the hook for the panes.

#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

// Lays captioned pictures out in rows on a neutral backdrop and writes them as one PNG.
class GallerySheet {
public:
    explicit GallerySheet(QString title, int width = 1100) : title(std::move(title)), width(width) {}
    void Add(const QImage& picture, const QString& caption);
    void NewRow();
    // Writes <folder>/<name>.png and prints the path.
    void Save(const QString& folder, const QString& name) const;

private:
    struct Item {
        QImage picture;
        QString caption;
        bool rowBreak = false;
    };
    QString title;
    int width;
    std::vector<Item> items;
};

// A widget as it appears on screen: rendered without its backdrop and cut to its mask.
QImage RenderWidget(QWidget* widget);

// Implemented by tools/gallery/GalleryPane.cpp when that file exists (the save browser pane's
// owner writes it): renders the pane in its states into `folder`, using GallerySheet.
void RenderPaneGallery(const QString& folder);
