#pragma once
// What the volume fuzzers share: the small save tree their base volume holds, the patches that
// damage it, and the walk that reads every file it finds.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fatx/FatXFilesystem.h"

namespace fuzzing {

// A title with its meta file and one save of three files (one spans several clusters).
inline void WriteSaveTree(FatXFilesystem& volume) {
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    FatXEntry title, save, e;
    volume.CreateDirectory(nullptr, &title, "4d530004");
    volume.CreateFile(&title, &e, "TitleMeta.xbx", data.data(), 300);
    volume.CreateDirectory(&title, &save, "0123456789AB");
    volume.CreateFile(&save, &e, "SaveMeta.xbx", data.data(), 200);
    volume.CreateFile(&save, &e, "game.dat", data.data(), 40000);
}

// Patches from byte 1 on: a 3-byte little-endian offset (modulo the size), a length byte and
// that many bytes.
inline void ApplyPatches(std::vector<uint8_t>& bytes, const uint8_t* data, size_t size) {
    for (size_t i = 1; i + 4 <= size;) {
        const size_t offset = (size_t(data[i]) | (size_t(data[i + 1]) << 8) | (size_t(data[i + 2]) << 16)) % bytes.size();
        const size_t length = data[i + 3];
        i += 4;
        for (size_t k = 0; k < length && i < size; ++k, ++i)
            bytes[(offset + k) % bytes.size()] = data[i];
    }
}

// The read-only part of a mounted volume's exercise: free space, every file no bigger than the
// volume read whole, the consistency check.
inline void ReadEverything(FatXFilesystem& volume, uint64_t volumeBytes) {
    volume.GetFreeClusterCount();
    volume.FindFreeCluster(0);
    volume.VisitTree(nullptr, [&](const FatXEntry& entry, int) {
        if (!FatXFilesystem::IsDirectory(&entry) && entry.fileSize <= volumeBytes) {
            std::vector<uint8_t> buffer(entry.fileSize);
            volume.ReadFile(&entry, buffer.data());
        }
        return true;
    });
    volume.CheckConsistency();
}

// Writes into what the walk found (a file, and a folder when asked, in the base tree's title;
// a folder in the root), then deletes everything in the root.
inline void WriteThenDeleteEverything(FatXFilesystem& volume, bool folderInTitle) {
    FatXEntry e, d;
    if (volume.FindEntry(nullptr, &d, "4D530004", FatXFilesystem::DirectoriesOnly)) {
        volume.CreateFile(&d, &e, "new.bin", reinterpret_cast<const uint8_t*>("data"), 4);
        if (folderInTitle)
            volume.CreateDirectory(&d, &e, "newdir");
    }
    volume.CreateDirectory(nullptr, &e, "rootdir");
    for (int more = volume.FirstRootEntry(&e); more; more = volume.NextEntry(&e, &e)) {
        if (FatXFilesystem::IsDirectory(&e))
            volume.DeleteDirectory(&e);
        else
            volume.DeleteFile(&e);
    }
}

} // namespace fuzzing
