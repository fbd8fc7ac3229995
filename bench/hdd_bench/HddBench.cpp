// Mount and refresh of an Xbox hard disk's E: holding 100 saves in UDATA, on a raw and a qcow2 image made
// here (local files: no USB model). One line per figure, fields separated by "|":
//   hdd|format|operation|median ms|KB read|reference KB
// The reference of the mount is the whole allocation table, which a mount must not read.
//   hdd_bench FOLDER [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "card/CardService.h"
#include "card/DemoCard.h"
#include "disk/HardDisk.h"
#include "fatx/FatXFilesystem.h"

namespace {

constexpr int kTitles = 10;
constexpr int kSavesPerTitle = 10;

// The partition's blocks, counted on their way to the file system.
class CountingDevice : public BlockDevice {
public:
    // Takes ownership of the partition's device and passes every call on to it.
    explicit CountingDevice(std::unique_ptr<BlockDevice> inner) : inner_(std::move(inner)) {}
    int Open() override { return inner_->Open(); }
    int Close() override { return inner_->Close(); }
    uint32_t GetBlockSize() override { return inner_->GetBlockSize(); }
    uint32_t GetBlockCount() override { return inner_->GetBlockCount(); }
    BlockStatus ReadData(uint32_t first, uint32_t count, uint8_t* destination) override {
        // Counts what was asked for, before the outcome is known, so a failed read counts too. The
        // cast comes before the multiplication, which would otherwise wrap at 4 GiB.
        bytesRead += uint64_t(count) * inner_->GetBlockSize();
        return inner_->ReadData(first, count, destination);
    }
    BlockStatus WriteData(uint32_t first, uint32_t count, const uint8_t* source) override {
        return inner_->WriteData(first, count, source);
    }

    // Public so that main can read it after the mount and set it to zero before the refresh.
    // Writes are not counted.
    uint64_t bytesRead = 0;

private:
    std::unique_ptr<BlockDevice> inner_;
};

// Ends the program when the partition cannot be opened, so callers never get a null device.
std::unique_ptr<BlockDevice> OpenE(const std::string& path, hdd::ImageFormat format, bool readOnly) {
    std::string error;
    std::unique_ptr<BlockDevice> e = hdd::OpenPartitionE(path, format, readOnly, true, error);
    if (!e) {
        std::fprintf(stderr, "hdd_bench: %s\n", error.c_str());
        std::exit(1);
    }
    return e;
}

// Builds the tree that the refresh must find: UDATA, the title folders with their meta files, and
// in each the save folders with a meta file and 64 KiB of data. The first failure returns false
// and leaves the image partly filled.
bool Fill(const std::string& path, hdd::ImageFormat format) {
    FatXFilesystem e(OpenE(path, format, false), FatXDialect::HardDisk);
    if (e.Mount() != FatXMount::Mounted)
        return false;
    // Saves live in E:\UDATA.
    FatXEntry udata;
    if (!e.CreateDirectory(nullptr, &udata, "UDATA"))
        return false;
    std::vector<uint8_t> data(64 * 1024);
    // The product is shifted before it is cut to a byte, so the byte comes from its bits 13 to 20:
    // byte 0 is 0 and byte 1 is 187.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 2654435761u >> 13);
    for (int t = 0; t < kTitles; ++t) {
        char id[9];
        // Eight hex digits and the closing zero fill the nine bytes: title 0 gives 4d530001 and
        // title 9 gives 4d53000a.
        std::snprintf(id, sizeof id, "4d53%04x", t + 1);
        FatXEntry title, file;
        const std::vector<uint8_t> titleMeta = MakeMetaFile("TitleName=Bench title " + std::to_string(t) + "\r\n");
        if (!e.CreateDirectory(&udata, &title, id) ||
            !e.CreateFile(&title, &file, "titlemeta.xbx", titleMeta.data(), uint32_t(titleMeta.size())))
            return false;
        for (int s = 0; s < kSavesPerTitle; ++s) {
            char folder[13];
            // Twelve digits and the closing zero. Steps of 100 keep the names unique while a title
            // has at most 100 saves: title 3, save 7 gives 000000000307.
            std::snprintf(folder, sizeof folder, "%012d", t * 100 + s);
            FatXEntry save;
            const std::vector<uint8_t> meta = MakeMetaFile("Name=Save " + std::to_string(s) + "\r\n");
            if (!e.CreateDirectory(&title, &save, folder) ||
                !e.CreateFile(&save, &file, "savemeta.xbx", meta.data(), uint32_t(meta.size())) ||
                !e.CreateFile(&save, &file, "game.sav", data.data(), uint32_t(data.size())))
                return false;
        }
    }
    e.Unmount();
    return true;
}

// Sorts its own copy, so the caller's order stays. An even count gives the lower of the two middle
// values: index 1 of four, as index 2 of five. The vector must not be empty, which main ensures by
// running at least one round.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hdd_bench FOLDER [ROUNDS]\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Text that is not a number reads as 0 and becomes one round, as does a negative number.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    struct Kind {
        const char* name;
        hdd::ImageFormat format;
        const char* file;
    };
    for (const Kind& k : {Kind{"raw", hdd::ImageFormat::Raw, "disk.img"}, Kind{"qcow2", hdd::ImageFormat::Qcow2, "disk.qcow2"}}) {
        const std::string path = folder + "/" + k.file;
        // Clears an image left by an earlier run that stopped halfway; a missing file is no error
        // here.
        std::filesystem::remove(path);
        std::string error;
        // The order matters: Fill opens the image that CreateImage has just made, and is skipped
        // if that failed.
        if (!hdd::CreateImage(path, hdd::kRetailDiskBytes, k.format, error) || !Fill(path, k.format)) {
            std::fprintf(stderr, "hdd_bench: cannot make %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        std::vector<double> mounts, refreshes;
        uint64_t mountRead = 0, refreshRead = 0, tableBytes = 0;
        size_t saves = 0;
        for (int r = 0; r < rounds; ++r) {
            // What the user waits for: the image opened (qemu-nbd started for qcow2) and E: mounted.
            auto start = std::chrono::steady_clock::now();
            auto counting = std::make_unique<CountingDevice>(OpenE(path, k.format, true));
            // Ownership moves on to the file system and then to the service, so this plain pointer
            // is the way back to the count. It stays usable as long as the service lives, which is
            // to the end of the round.
            CountingDevice* counter = counting.get();
            auto card = std::make_unique<FatXFilesystem>(std::move(counting), FatXDialect::HardDisk);
            if (card->Mount() != FatXMount::Mounted)
                return 1;
            mounts.push_back(MsSince(start));
            // Overwritten each round: the KB printed are those of the last round, while the times
            // are medians over all of them.
            mountRead = counter->bytesRead;
            // One table entry per cluster, of 4 or 2 bytes: 300,000 clusters with 32-bit entries
            // would make 1,200,000 bytes, printed as 1200.0.
            tableBytes = uint64_t(card->GetTableClusterCount()) * (card->Is32BitTable() ? 4 : 2);
            card->Unmount();

            // Set to zero after the unmount, so that nothing read up to here counts towards the
            // refresh.
            counter->bytesRead = 0;
            CardService service(std::move(card));
            CardContents contents;
            start = std::chrono::steady_clock::now();
            if (service.Refresh(contents) != CardResult::Done)
                return 1;
            refreshes.push_back(MsSince(start));
            refreshRead = counter->bytesRead;
            saves = 0;
            for (const CardTitle& t : contents.titles)
                saves += t.saves.size();
        }
        // A refresh that missed saves would look faster than it is, so no figures are printed
        // unless the last round found all 100.
        if (saves != size_t(kTitles * kSavesPerTitle)) {
            std::fprintf(stderr, "hdd_bench: the refresh found %zu saves, not %d\n", saves, kTitles * kSavesPerTitle);
            return 1;
        }
        std::printf("hdd|%s|mount|%.2f|%.1f|%.1f\n", k.name, Median(mounts), mountRead / 1000.0, tableBytes / 1000.0);
        // The last field here is the number of saves found, not a size in KB as in the mount's
        // line.
        std::printf("hdd|%s|refresh|%.2f|%.1f|%zu\n", k.name, Median(refreshes), refreshRead / 1000.0, saves);
        std::filesystem::remove(path);
    }
    return 0;
}
