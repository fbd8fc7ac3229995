// A PC database folder of N save archives, each with its own 4096 x 496 DXT1 save picture (the
// largest a picture file under 1 MiB holds: 8 MiB decoded), for measuring what the window keeps
// of them (bench/picture_memory/measure).
//   picture_memory_folder FOLDER N
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveWriter.h"
#include "pcdb/PcDatabase.h"
#include "resources/TextEncoding.h"
#include "tools/xpr0/Xpr0Writer.h"

namespace {
// The bytes FF FE, the UTF-16 little-endian byte order mark, go in front of the encoded text, so a
// reader can tell the encoding from the start of the data.
std::string MetaBytes(const std::string& text) {
    const auto units = TextToUtf16Le(text);
    return std::string("\xFF\xFE", 2) + std::string(units.begin(), units.end());
}

// Distinct content per save: the blocks' colours follow the number.
std::string WidePicture(uint32_t n) {
    // DXT1 packs 4 x 4 pixels into 8 bytes, half a byte per pixel: 4096 x 496 / 16 = 126976
    // blocks, or 1015808 bytes, just under the 1048576 of 1 MiB.
    constexpr uint32_t kWidth = 4096, kHeight = 496;
    std::vector<uint8_t> blocks;
    blocks.reserve(kWidth * kHeight / 2);
    // Unsigned arithmetic wraps here by design. Both multipliers are odd, so different save
    // numbers give different states at every block position, and the last four bytes of each block
    // carry that state whole.
    uint32_t state = n * 2654435761u + 1;
    for (uint32_t i = 0; i < kWidth * kHeight / 16; ++i) {
        state = state * 1664525u + 1013904223u;
        // With the top bit set in c0 and cleared in c1, c0 is always the larger, which selects
        // DXT1's four-colour mode, the one without transparent pixels.
        const uint16_t c0 = uint16_t(state >> 16) | 0x8000, c1 = uint16_t(state) & 0x7FFF;
        const uint8_t block[8] = {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8),
                                  uint8_t(state), uint8_t(state >> 8), uint8_t(state >> 16), uint8_t(state >> 24)};
        blocks.insert(blocks.end(), block, block + 8);
    }
    Xpr0Layout layout;
    layout.sizeInBytes = true;
    const std::vector<uint8_t> file = WriteXpr0(xpr0::kDxt1, kWidth, kHeight, blocks, layout);
    return std::string(file.begin(), file.end());
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture_memory_folder FOLDER N\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int count = std::atoi(argv[2]);
    std::filesystem::create_directories(folder);
    // One scratch archive is rewritten for every save and removed after the loop.
    const std::filesystem::path incoming = folder.parent_path() / "incoming.zip";
    PcDatabase db(folder);
    for (int i = 0; i < count; ++i) {
        char title[9], save[13];
        // Ten saves share a title: i = 25 gives title 4d530002 and save 000000000019, both in
        // hexadecimal.
        std::snprintf(title, sizeof title, "4d53%04x", i / 10);
        std::snprintf(save, sizeof save, "%012x", i);
        const std::string t = std::string("UDATA/") + title + "/", s = t + save + "/";
        ArchiveWriter writer;
        if (!writer.Create(incoming.string()))
            return 1;
        writer.AddEntry(t + "titlemeta.xbx", MetaBytes("TitleName=Game " + std::to_string(i / 10) + "\r\n"));
        writer.AddEntry(s + "savemeta.xbx", MetaBytes("Name=Save " + std::to_string(i) + "\r\n"));
        writer.AddEntry(s + "progress.dat", std::to_string(i));
        writer.AddEntry(s + "saveimage.xbx", WidePicture(uint32_t(i)));
        // Close comes first because the archive must be complete before it is imported; if it
        // fails, Import is not called.
        if (!writer.Close() || db.Import(incoming.string()) != PcDbResult::Done) {
            std::fprintf(stderr, "cannot store save %d\n", i);
            return 1;
        }
    }
    std::filesystem::remove(incoming);
    std::printf("%d archives in %s\n", count, folder.c_str());
    return 0;
}
