/*
 * Prepares throwaway folders and save archives for the database tests, and turns their results
 * into comparable text. WriteSave builds its entry paths from the fixture's ids and throws when
 * the archive cannot be created or closed. ListFolder and Outline go the other way, reducing a
 * folder or the pane's tree to plain names.
 */
#include "PcdbFixtures.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "archive/ArchiveWriter.h"
#include "resources/TextEncoding.h"

namespace fs = std::filesystem;

namespace {
std::string MetaBytes(const std::string& text) {
    const auto units = TextToUtf16Le(text);
    // FF FE is the byte order mark of little-endian UTF-16.
    return std::string("\xFF\xFE", 2) + std::string(units.begin(), units.end());
}
} // namespace

fs::path FreshFolder(const std::string& tag) {
    const auto dir = fs::temp_directory_path() / ("pcdb-" + tag);
    // Clears what an earlier run left; a second call with the same tag wipes the first caller's
    // files.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string WriteSave(const fs::path& zip, const SaveFixture& fixture) {
    const std::string title = "UDATA/" + fixture.titleId + "/";
    const std::string save = title + fixture.saveId + "/";
    ArchiveWriter writer;
    if (!writer.Create(zip.string()))
        throw std::runtime_error("cannot create " + zip.string());
    writer.AddEntry(title + "titlemeta.xbx", MetaBytes("TitleName=" + fixture.game + "\r\n"));
    writer.AddEntry(save + "savemeta.xbx", MetaBytes("Name=" + fixture.save + "\r\n"));
    writer.AddEntry(save + "progress.dat", fixture.data);
    if (fixture.descriptionFile)
        writer.AddEntry(save + "orlininfo.xbx", *fixture.descriptionFile);
    if (!writer.Close())
        throw std::runtime_error("cannot write " + zip.string());
    return zip.string();
}

std::vector<std::string> ListFolder(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no specified order, so comparisons need the sort.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Outline(const PcDatabasePane& pane) {
    std::string out;
    // A lambda cannot name itself, so it is handed itself as `self`; depth becomes the number of
    // leading spaces.
    auto walk = [&](auto&& self, const TreeItem* node, int depth) -> void {
        for (; node; node = node->NextSibling()) {
            out += std::string(size_t(depth), ' ') + node->Text() + "\n";
            self(self, node->FirstChild(), depth + 1);
        }
    };
    walk(walk, pane.Tree().GetFirstItem(), 0);
    return out;
}
