#pragma once
// Decoded pictures as the windows draw them: turned into images once, at the two sizes the
// windows use (a row's 16 x 16 and the 64 x 64 of the tips and the details dialog), and kept
// only while the picture itself lives. GUI thread only; the decoding happened on a worker.

#include <QImage>

#include <memory>
#include <unordered_map>

#include "picture/Xpr0Picture.h"

// The picture at its own size; null for a picture whose texels do not match its size.
QImage ImageOfPicture(const Picture& picture);
// The picture fitted into side x side logical pixels at `ratio` device pixels each (aspect
// kept, centred on transparency, smooth); null for none.
QImage FittedImage(const Picture& picture, int side, qreal ratio = 1.0);

class PictureImages {
public:
    static constexpr int kLargeSide = 64;

    QImage Large(const std::shared_ptr<const Picture>& picture);
    QImage Small(const std::shared_ptr<const Picture>& picture, int side, qreal ratio);

private:
    struct Kept {
        std::weak_ptr<const Picture> source;
        QImage large;
        QImage small;
        int smallSide = 0;
        qreal smallRatio = 0;
    };
    Kept* Entry(const std::shared_ptr<const Picture>& picture);

    std::unordered_map<const Picture*, Kept> kept_;
    size_t pruneAt_ = 64;
};
