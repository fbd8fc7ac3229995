#pragma once
// Save archives built at test time: by Info-ZIP's zip from files on disk, or by our own writer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/TestFiles.h"

struct FixtureFile {
    std::string path; // "/" makes folders; a backslash stays in the file's name
    std::string data;
};

enum class ZipMode {
    Deflated,            // zip -r: folder entries included
    DeflatedNoFolders,   // zip -r -D
    Stored,              // zip -r -0
};

// A fresh empty folder under the test's temporary folder.
std::string FreshFolder(std::string_view tag);

// The meta-file bytes of `text`: byte-order mark and UTF-16LE.
std::string MetaBytes(std::string_view text);

// The files of a small valid save: title 4d530004, save 00112233, meta files naming "Halo" and
// "Level 1", a title image and two data files.
std::vector<FixtureFile> SampleSave();

// Zips `files` with Info-ZIP into `zipPath`.
// `fileDate`, when given, is set on every file first (as `touch -d` reads it).
void ZipWithInfoZip(const std::vector<FixtureFile>& files, const std::string& zipPath, ZipMode mode,
                    const char* fileDate = nullptr);
// Writes `files` with ArchiveWriter into `zipPath`, names exactly as given.
void ZipWithWriter(const std::vector<FixtureFile>& files, const std::string& zipPath);

bool FileExists(const std::string& path);

// Changes, in both the local and the central header of entry `name`, the field of `width` bytes
// at `localOffset` of the local header (8 method, 14 CRC, 18 compressed size, 22 uncompressed
// size; the central header's field lies 2 bytes further on).
void PatchEntryField(std::string& zip, std::string_view name, size_t localOffset, uint32_t value, int width = 4);
