#pragma once
// Small swizzled picture files whose texels depend on a seed (distinct below 256), and whether a
// shown picture is the one of a seed.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture/Xpr0Picture.h"
#include "tools/xpr0/Xpr0Writer.h"

inline std::vector<uint8_t> SeededPictureFile(uint32_t seed) {
    Picture p{8, 8, std::vector<uint8_t>(8 * 8 * 4)};
    for (size_t i = 0; i < p.rgba.size(); ++i)
        p.rgba[i] = uint8_t(i * 7 + seed * 13);
    return EncodeXpr0(xpr0::kA8R8G8B8, p, Xpr0Layout{0x40});
}

// The same file as archive entry bytes.
inline std::string SeededPictureBytes(uint32_t seed) {
    const std::vector<uint8_t> file = SeededPictureFile(seed);
    return std::string(file.begin(), file.end());
}

inline bool ShowsSeededPicture(const std::shared_ptr<const Picture>& shown, uint32_t seed) {
    const std::vector<uint8_t> file = SeededPictureFile(seed);
    const std::optional<Picture> expected = DecodeXpr0(std::span<const uint8_t>(file));
    return shown && expected && shown->rgba == expected->rgba;
}
