/*
 * Builds the folders, files and zip archives that the archive tests work on, and damages archives
 * on purpose. A list of FixtureFile goes either to disk and through the zip command, which gives
 * archives made by another tool, or straight to ArchiveWriter, which needs no files on disk.
 * PatchEntryField then edits the bytes of a finished archive held in memory; the caller reads it
 * in and writes it back.
 */
#include "ArchiveFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "archive/ArchiveWriter.h"
#include "base/ByteOrder.h"
#include "resources/TextEncoding.h"

namespace fs = std::filesystem;

// The process id separates test programs running at the same time, and the counter separates calls
// within one. A folder left by an earlier process with the same id is cleared first.
std::string FreshFolder(std::string_view tag) {
    static std::atomic<int> counter{0};
    fs::path dir = fs::temp_directory_path() /
                   (std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::string MetaBytes(std::string_view text) {
    std::vector<uint8_t> units = TextToUtf16Le(text);
    // "N" becomes the four bytes FF FE 4E 00.
    std::string out("\xFF\xFE", 2);
    out.append(units.begin(), units.end());
    return out;
}

std::vector<FixtureFile> SampleSave() {
    return {
        {"UDATA/4d530004/titlemeta.xbx", MetaBytes("TitleName=Halo\r\n")},
        {"UDATA/4d530004/titleimage.xbx", std::string(300, '\x11')},
        {"UDATA/4d530004/00112233/savemeta.xbx", MetaBytes("Name=Level 1\r\n")},
        {"UDATA/4d530004/00112233/data.bin", std::string(5000, 'd') + "end"},
        {"UDATA/4d530004/00112233/sub/more.bin", "123456789"},
    };
}

bool FileExists(const std::string& path) {
    return fs::exists(path);
}

void ZipWithInfoZip(const std::vector<FixtureFile>& files, const std::string& zipPath, ZipMode mode,
                    const char* fileDate) {
    std::string dir = FreshFolder("zipsrc");
    std::set<std::string> tops;
    for (const FixtureFile& file : files) {
        fs::path path = fs::path(dir) / file.path;
        fs::create_directories(path.parent_path());
        WriteWholeFile(path.string(), file.data);
        // For a name without "/", find gives npos and substr returns the whole name, so gameid.ini
        // is passed to zip as itself. The set passes each top-level name once.
        tops.insert(file.path.substr(0, file.path.find('/')));
    }
    // zip adds to an archive that already exists, so an old one would leave its entries in the
    // new.
    fs::remove(zipPath);
    std::string command = "cd '" + dir + "' && ";
    // The dates must be set before zip runs, because it copies them from the files.
    if (fileDate)
        command += "find . -exec touch -d '" + std::string(fileDate) + "' {} + && ";
    command += "zip -q -r";
    if (mode == ZipMode::DeflatedNoFolders)
        command += " -D";
    if (mode == ZipMode::Stored)
        command += " -0";
    // The command has changed folder by now, so zipPath must be absolute; the names that follow
    // are relative, which keeps the temporary folder out of the entry names.
    command += " '" + zipPath + "'";
    for (const std::string& top : tops)
        command += " '" + top + "'";
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void ZipWithWriter(const std::vector<FixtureFile>& files, const std::string& zipPath) {
    ArchiveWriter writer;
    ASSERT_TRUE(writer.Create(zipPath));
    for (const FixtureFile& file : files)
        ASSERT_TRUE(writer.AddEntry(file.path, file.data));
    ASSERT_TRUE(writer.Close());
}

namespace {
const uint8_t* BytesAt(const std::string& s, size_t at) {
    return reinterpret_cast<const uint8_t*>(s.data() + at);
}
uint32_t Get32(const std::string& s, size_t at) {
    return byteorder::LoadLe32(BytesAt(s, at));
}
uint16_t Get16(const std::string& s, size_t at) {
    return byteorder::LoadLe16(BytesAt(s, at));
}
// Writes the lowest byte first, as zip headers store numbers: value 14 with width 2 becomes 0E 00.
void Put(std::string& s, size_t at, uint32_t v, int width) {
    for (int i = 0; i < width; ++i)
        s[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
} // namespace

void PatchEntryField(std::string& zip, std::string_view name, size_t localOffset, uint32_t value, int width) {
    int patched = 0;
    // Tries every byte position instead of following the directory. The fixed part of a central
    // header is 46 bytes and of a local one 30, and the name comes right after it.
    for (size_t at = 0; at + 46 <= zip.size(); ++at) {
        uint32_t signature = Get32(zip, at);
        if (signature == 0x04034b50 && at + 30 <= zip.size()) {
            uint16_t length = Get16(zip, at + 26);
            if (zip.compare(at + 30, length, name) == 0 && length == name.size()) {
                Put(zip, at + localOffset, value, width);
                ++patched;
            }
        } else if (signature == 0x02014b50) {
            uint16_t length = Get16(zip, at + 28);
            if (zip.compare(at + 46, length, name) == 0 && length == name.size()) {
                // The central header has one more two-byte field near its start, so the CRC at 14
                // in the local header lies at 16 here.
                Put(zip, at + localOffset + 2, value, width);
                ++patched;
            }
        }
    }
    // One local and one central header must match; a misspelt name would otherwise leave the
    // archive undamaged and the test meaningless.
    ASSERT_EQ(patched, 2) << name;
}
