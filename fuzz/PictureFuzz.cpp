// Game and save pictures come from cards and archives: any bytes. Whatever decodes has the size
// its header gives, and writes as PNG; the cache gives back the same picture for the same bytes,
// made no larger than the window draws it.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "picture/PictureCache.h"
#include "picture/PngWriter.h"
#include "picture/Xpr0Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    const std::optional<Picture> picture = DecodeXpr0(file);
    if (!picture)
        return 0;
    if (picture->width == 0 || picture->height == 0 || picture->width > xpr0::kMaxSide ||
        picture->height > xpr0::kMaxSide || picture->rgba.size() != size_t(picture->width) * picture->height * 4)
        std::abort();
    if (picture->width * picture->height <= 256 * 256 && EncodePng(*picture).empty())
        std::abort();
    static PictureCache cache(8);
    const std::shared_ptr<const Picture> kept = cache.Decode(file);
    if (!kept || kept != cache.Decode(file) || kept->rgba != FitPicture(*picture, kKeptPictureSide).rgba)
        std::abort();
    return 0;
}
