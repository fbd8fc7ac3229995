/*
 * Builds card images in files, blank or filled with demo content. A demo image starts as a blank
 * one, is opened as a card stack, formatted and mounted, and then gets the titles listed in a
 * table built in memory. Each title becomes a folder in the root, with its own files first and its
 * save folders below it. Failures come back as a false or 0 from step to step, and the function
 * that made the image file removes it again.
 */
#include "card/DemoCard.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "archive/SaveDescription.h"
#include "card/DemoPictures.h"
#include "fatx/FatXFilesystem.h"
#include "resources/TextEncoding.h"
#include "usb/CardStack.h"

namespace {
// Bytes that look like game data and stay the same from run to run.
std::vector<uint8_t> GameData(uint32_t length, uint32_t seed) {
    std::vector<uint8_t> bytes(length);
    // The unsigned arithmetic wraps at 32 bits by design, so the same seed gives the same bytes on
    // any platform.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps.
        b = uint8_t(x >> 24);
    }
    return bytes;
}

// A game or save picture as the console keeps it (an XPR0 texture), drawn for the demo.
std::vector<uint8_t> PictureFile(std::string_view name) {
    // A name that DemoPicture does not know gives an empty span, so the file would be written with
    // no bytes rather than fail.
    const std::span<const uint8_t> bytes = DemoPicture(name);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

struct DemoFile {
    // The folders named here are created on the way, so a path needs no entry of its own for them.
    const char* path; // "/" separates sub-folders
    std::vector<uint8_t> data;
};

struct DemoSave {
    const char* folder;
    std::vector<DemoFile> files;
};

struct DemoTitle {
    const char* folder;
    std::vector<DemoFile> files;
    std::vector<DemoSave> saves;
};

std::string Description(const char* saveName, const char* comments, const char* date, const char* creator,
                        const char* email) {
    SaveDescription d;
    d.saveName = saveName;
    d.comments = comments;
    d.date = date;
    d.creator = creator;
    d.creatorEmail = email;
    return BuildDescriptionText(d);
}

// The entries differ on purpose in what they exercise: a description file sits once in a save
// folder and once at title level, the last title has no pictures, and one file lies two
// sub-folders deep. Each GameData call has its own seed, so no two files share their bytes.
std::vector<DemoTitle> DemoTitles() {
    return {
        {"4d530015",
         {{"titlemeta.xbx", MakeMetaFile("TitleName=Starfall Odyssey\r\n")},
          {"titleimage.xbx", PictureFile("starfall-title.xbx")}},
         {{"3A1F0C9B2E44",
           {{"savemeta.xbx", MakeMetaFile("Name=Chapter 3 - The Rift\r\n")},
            {"saveimage.xbx", PictureFile("starfall-save.xbx")},
            {"savedata.dat", GameData(40000, 3)},
            {"slots/slot0.bin", GameData(2000, 4)},
            {"slots/slot1.bin", GameData(2000, 5)}}},
          {"8C27D1E05B13",
           {{"savemeta.xbx", MakeMetaFile("Name=Chapter 1 - Launch\r\n")},
            {"savedata.dat", GameData(12000, 6)},
            {"orlininfo.xbx", Bytes(Description("Chapter 1 - Launch", "Just before the first boss",
                                                "20041115 13:45:07", "Mira", "mira@example.com"))}}}}},
        {"4c4b0007",
         {{"titlemeta.xbx", MakeMetaFile("TitleName=Kart Rally Extreme\r\n")},
          {"titleimage.xbx", PictureFile("kart-title.xbx")},
          {"orlininfo.xbx", Bytes(Description("Championship - Gold Cup", "All cups unlocked", "20050302 19:02:41",
                                              "Sam Holt", ""))}},
         {{"0F3B9A7C21D6",
           {{"savemeta.xbx", MakeMetaFile("Name=Championship\r\n")},
            {"profile.dat", GameData(20000, 8)},
            {"ghosts/track01.gst", GameData(30000, 9)},
            {"ghosts/track02.gst", GameData(26000, 10)}}}}},
        {"54430002",
         {{"titlemeta.xbx", MakeMetaFile("TitleName=Dungeon Keepers\r\n")},
          {"titleimage.xbx", PictureFile("dungeon-title.xbx")}},
         {{"A0B1C2D3E4F5",
           {{"savemeta.xbx", MakeMetaFile("Name=Deep Halls (Level 12)\r\n")},
            {"saveimage.xbx", PictureFile("dungeon-save.xbx")},
            {"dungeon.sav", GameData(70000, 14)},
            {"maps/level11.map", GameData(9000, 15)},
            {"maps/level12.map", GameData(9500, 16)},
            {"maps/town/market.map", GameData(5000, 17)}}}}},
        {"4e530003",
         {{"titlemeta.xbx", MakeMetaFile("TitleName=Neon Skyline\r\n")}},
         {{"112233445566",
           {{"savemeta.xbx", MakeMetaFile("Name=Downtown\r\n")}, {"city.dat", GameData(5000, 18)}}},
          {"5E90B3C4A718",
           {{"savemeta.xbx", MakeMetaFile("Name=Time Trials\r\nNoCopy=0\r\n")}, {"times.dat", GameData(3000, 11)}}}}},
    };
}

// Creates `path` (sub-folders first) below `folder`.
int WriteDemoFile(FatXFilesystem& card, const FatXEntry& folder, std::string_view path,
                  const std::vector<uint8_t>& data) {
    // One folder is taken off per call: "maps/town/market.map" enters "maps", then "town", and
    // then has no slash left, so "market.map" is created there.
    const size_t slash = path.find('/');
    FatXEntry out;
    if (slash == std::string_view::npos)
        return card.CreateFile(&folder, &out, path, data.data(), uint32_t(data.size()));
    const std::string_view sub = path.substr(0, slash);
    // The folder is looked up before it is created, because a second file such as
    // "maps/level12.map" finds "maps" already made by the first.
    FatXEntry child;
    if (!card.FindEntry(&folder, &child, sub, FatXFilesystem::DirectoriesOnly) &&
        !card.CreateDirectory(&folder, &child, sub))
        return 0;
    return WriteDemoFile(card, child, path.substr(slash + 1), data);
}
} // namespace

std::vector<uint8_t> MakeMetaFile(std::string_view lines) {
    // The byte-order mark of UTF-16LE; "A" and CR LF after it make 8 bytes in all: FF FE 41 00 0D
    // 00 0A 00.
    std::vector<uint8_t> bytes{0xFF, 0xFE};
    const std::vector<uint8_t> text = TextToUtf16Le(lines);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

int WriteDemoContent(FatXFilesystem& card) {
    for (const DemoTitle& title : DemoTitles()) {
        FatXEntry titleFolder;
        // A null parent stands for the root of the volume.
        if (!card.CreateDirectory(nullptr, &titleFolder, title.folder))
            return 0;
        for (const DemoFile& file : title.files)
            if (!WriteDemoFile(card, titleFolder, file.path, file.data))
                return 0;
        for (const DemoSave& save : title.saves) {
            FatXEntry saveFolder;
            if (!card.CreateDirectory(&titleFolder, &saveFolder, save.folder))
                return 0;
            for (const DemoFile& file : save.files)
                if (!WriteDemoFile(card, saveFolder, file.path, file.data))
                    return 0;
        }
    }
    return 1;
}

bool CreateBlankCardImage(const std::string& path, uint64_t blocks, uint32_t blockSize, std::string& error) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        error = path + " already exists";
        return false;
    }
    // Dividing the limit instead of multiplying the sizes keeps the test free of overflow, and the
    // zero tests come first so that nothing is divided by zero. With 512-byte blocks up to
    // 2147483648 blocks pass; the default 16384 blocks make 8388608 bytes.
    if (blocks == 0 || blockSize == 0 || blocks > (uint64_t(1) << 40) / blockSize) {
        error = "unsupported image size";
        return false;
    }
    // The "x" makes the open fail if the file exists, which also covers one that appeared after
    // the check above.
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f) {
        error = "cannot create " + path;
        return false;
    }
    const std::vector<char> zeros(blockSize, 0);
    bool ok = true;
    for (uint64_t i = 0; i < blocks && ok; ++i)
        ok = std::fwrite(zeros.data(), 1, zeros.size(), f) == zeros.size();
    // The close comes first in the condition so that it happens even after a failed write; it also
    // counts as a write, since buffered bytes may reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::filesystem::remove(path, ec);
        error = "cannot write " + path;
    }
    return ok;
}

bool CreateDemoCardImage(const std::string& path, std::string& error) {
    if (!CreateBlankCardImage(path, kDefaultImageBlocks, kDefaultImageBlockSize, error))
        return false;
    bool ok = false;
    {
        // The stack lives in this inner block so that it is gone before the file is removed on
        // failure.
        CardStack stack = OpenCardStack(path);
        if (stack) {
            FatXFilesystem& card = *stack.card;
            // The order matters: a volume must be formatted before it can be mounted, and mounted
            // before content is written. The first step that fails skips the rest.
            ok = card.Format(kDemoCardName) && card.Mount() == FatXMount::Mounted && WriteDemoContent(card);
            card.Unmount();
        }
    }
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        error = "cannot write the demo card to " + path;
    }
    return ok;
}
