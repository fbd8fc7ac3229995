/*
 * Finds the saves inside a ZIP file or a folder, checks that they can be read whole, and writes
 * each out as an archive of its own. ReadSaveSource lists either kind of source into one flat
 * vector of entries, builds an EntryTree over it, picks the saves by their folder shape and
 * refuses the source at the first problem. Saves refer back by entry name and index, so
 * WriteFoundSave needs the source unchanged since it was read. Gather runs the chain for a batch:
 * read, unpack into temporary archives, read the descriptions back, and keep those archives alive
 * beside the results.
 */
#include "archive/SaveSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "archive/SaveDescription.h"
#include "resources/Questions.h"
#include "resources/StringTable.h"

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kUdata = "UDATA";
constexpr std::string_view kSaveMeta = "savemeta.xbx";
constexpr size_t kReadPiece = 64 * 1024;

// One entry of the source, whichever kind it is.
struct SourceEntry {
    std::string name; // "/"-separated; a folder entry ends in "/"
    // Meaningful for a ZIP file only; entries listed from a disk folder carry 0 and are found
    // again by name.
    size_t index = 0; // among the ZIP file's entries
    bool unreadable = false; // a folder's file we may not or cannot read as one (a link, a device)
};

// Folds a path into a key for the sets and maps, so that "UDATA/Save" and "udata/save" meet in one
// slot. Reported paths keep the source's own spelling.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

// Splits at "/" after dropping one trailing slash: "a/b/" gives a and b, while "a//b" gives a, an
// empty element and b. Even an empty name yields one element, so front() and back() on the result
// are valid. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Elements(std::string_view name) {
    std::vector<std::string_view> out;
    if (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        out.push_back(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos)
            return out;
        start = slash + 1;
    }
}

// A count of 0 gives the empty string, which stands for the root in EntryTree.
std::string Join(const std::vector<std::string_view>& elements, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            out += '/';
        out += elements[i];
    }
    return out;
}

bool IsFolderEntry(const SourceEntry& entry) {
    return !entry.name.empty() && entry.name.back() == '/';
}

// A name that, written out as it stands, would land outside the folder it is unpacked into.
bool LeavesItsFolder(std::string_view name) {
    // An embedded NUL counts too, since C calls that take a path would end the name there.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return true;
    const auto elements = Elements(name);
    const std::string_view first = elements.front();
    // Setting bit 0x20 folds an ASCII capital to lower case, 'C' (0x43) to 'c' (0x63), so "C:/x"
    // and "c:x" are both caught.
    if (first.size() >= 2 && first[1] == ':' && ((first[0] | 0x20) >= 'a' && (first[0] | 0x20) <= 'z'))
        return true;
    // Empty and "." elements would give one path several spellings, "a//b" beside "a/b", which the
    // folder keys could not bring together.
    for (std::string_view element : elements)
        if (element.empty() || element == "." || element == "..")
            return true;
    return false;
}

// Takes digits in either case, so "4D530004" passes and "4d53000g" does not.
bool IsTitleIdName(std::string_view name) {
    return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
           });
}

// The source's entries and the folders they imply, with a way to ask what lies directly below a
// folder. Folder paths are kept without their trailing "/".
class EntryTree {
public:
    // Adds each entry's folders from the outermost in, because a ZIP file may list files without
    // entries for the folders above them. "UDATA/4d530004/x.bin" has three elements and yields two
    // folders; "UDATA/4d530004/" is a folder itself, so all its elements count. The vector is held
    // by reference and addressed by index: it must outlive the tree and stay unchanged.
    explicit EntryTree(const std::vector<SourceEntry>& entries) : entries_(entries) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto elements = Elements(entries[i].name);
            const size_t folders = IsFolderEntry(entries[i]) ? elements.size() : elements.size() - 1;
            for (size_t depth = 1; depth <= folders; ++depth) {
                const std::string path = Join(elements, depth);
                // The first spelling met is the one kept in folders_; later ones that differ only
                // in case fall on the same key.
                if (folderSet_.insert(LowerAscii(path)).second)
                    folders_.push_back(path);
            }
            // For a file at the top the count is 0, so its key is the empty string that
            // FilesIn("") looks up.
            if (!IsFolderEntry(entries[i]))
                filesIn_[LowerAscii(Join(elements, elements.size() - 1))].push_back(i);
        }
    }

    const std::vector<std::string>& Folders() const { return folders_; }
    // Files directly in `folder` ("" for the root), in the source's order.
    const std::vector<size_t>& FilesIn(std::string_view folder) const {
        // A static empty vector gives the returned reference something lasting to refer to when
        // the folder has no files of its own.
        static const std::vector<size_t> none;
        auto it = filesIn_.find(LowerAscii(folder));
        return it == filesIn_.end() ? none : it->second;
    }
    // Folders directly below `folder`, in order of first appearance.
    std::vector<std::string> FoldersIn(std::string_view folder) const {
        std::vector<std::string> out;
        // A child has exactly one element more than its parent, and the added "/" keeps "UDATA/ab"
        // from claiming what lies in "UDATA/abc". For the root, at depth 0, the element count
        // alone decides.
        const size_t depth = folder.empty() ? 0 : Elements(folder).size();
        for (const std::string& path : folders_)
            if (Elements(path).size() == depth + 1 && (depth == 0 || StartsWithNoCase(path, std::string(folder) + "/")))
                out.push_back(path);
        return out;
    }
    bool HasFile(std::string_view folder, std::string_view name) const {
        for (size_t i : FilesIn(folder))
            if (EqualsNoCase(Elements(entries_[i].name).back(), name))
                return true;
        return false;
    }
    // Every file below `folder`, through its sub-folders, in the source's order.
    std::vector<size_t> FilesBelow(std::string_view folder) const {
        std::vector<size_t> out;
        // The closing slash ends the folder's name, so "save1" does not take in "save10/data.bin".
        const std::string prefix = std::string(folder) + "/";
        for (size_t i = 0; i < entries_.size(); ++i)
            if (!IsFolderEntry(entries_[i]) && StartsWithNoCase(entries_[i].name, prefix))
                out.push_back(i);
        return out;
    }

private:
    const std::vector<SourceEntry>& entries_;
    std::vector<std::string> folders_;
    std::set<std::string> folderSet_;
    std::map<std::string, std::vector<size_t>> filesIn_;
};

std::string_view LastElement(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A path without a slash gives the empty view, so the parent of "UDATA" is the root as EntryTree
// names it.
std::string_view ParentOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// ---------------------------------------------------------------------------------------------
// Reading the entries

bool ListZip(const std::string& path, std::vector<SourceEntry>& entries) {
    // This reader is gone after the listing; the position i kept with each name is what a later
    // reader of the same file uses to fetch the entry.
    ArchiveReader reader;
    if (!reader.Open(path))
        return false;
    for (size_t i = 0; i < reader.Entries().size(); ++i)
        entries.push_back({reader.Entries()[i].name, i, false});
    return true;
}

// Walks a folder without following links; false when there are more entries than a save
// collection can hold.
bool ListFolder(const fs::path& folder, const std::string& name, std::vector<SourceEntry>& entries) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) {
        entries.push_back({name + "/", 0, true});
        return true;
    }
    std::vector<fs::directory_entry> children;
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        children.push_back(*it);
    }
    // A folder's listing has no order of its own; the name's keeps every run alike.
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& child : children) {
        // The vector is shared through the recursion, so the limit counts the whole tree and not
        // one folder. A false result ends the walk at every level above.
        if (entries.size() >= kMaxSourceEntries)
            return false;
        const std::string childName = name.empty() ? child.path().filename().string()
                                                   : name + "/" + child.path().filename().string();
        // This is the status of a link itself, not of its target, so a linked folder is not
        // descended into and cannot send the walk round in circles. The link is listed below as an
        // unreadable file, which refuses the source only if a save needs it.
        const fs::file_status status = child.symlink_status(ec);
        if (!ec && fs::is_directory(status)) {
            entries.push_back({childName + "/", 0, false});
            if (!ListFolder(child.path(), childName, entries))
                return false;
        } else {
            entries.push_back({childName, 0, ec || !fs::is_regular_file(status)});
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Finding the saves

// The saves of title folder `title`; `base` is the folder the title lies in (its UDATA).
void TakeTitle(const EntryTree& tree, const std::vector<SourceEntry>& entries, const std::string& title,
               const std::string& base, std::vector<FoundSave>& saves) {
    // With base "Halo 2 saves/UDATA" (18 characters) the cut is 19, and "Halo 2
    // saves/UDATA/4d530004/00112233/data.bin" becomes "4d530004/00112233/data.bin". An empty base
    // has no slash after it to skip.
    const size_t cut = base.empty() ? 0 : base.size() + 1;
    for (const std::string& folder : tree.FoldersIn(title)) {
        // The file must lie directly in the folder; other folders below the title are passed over
        // here.
        if (!tree.HasFile(folder, kSaveMeta))
            continue;
        FoundSave save;
        save.titleId = std::string(LastElement(title));
        save.saveId = std::string(LastElement(folder));
        save.titlePath = title;
        save.savePath = folder;
        auto take = [&](size_t i) { save.files.push_back({entries[i].name, entries[i].name.substr(cut), entries[i].index}); };
        // The title folder's own files are repeated in each save of that title, because each save
        // becomes an archive that has to stand alone.
        for (size_t i : tree.FilesIn(title))
            take(i);
        for (size_t i : tree.FilesBelow(folder))
            take(i);
        saves.push_back(std::move(save));
    }
}

// The outermost folders named as a title id that hold at least one save folder.
std::vector<std::string> HexTitles(const EntryTree& tree) {
    // A save folder's name can be eight hexadecimal digits too. If "4d530004/00112233" holds
    // savemeta.xbx and also a sub-folder with its own, both "4d530004" and "4d530004/00112233"
    // become candidates. The second pass keeps only the outer one, or the sub-folder would be
    // taken as a further save.
    std::vector<std::string> candidates;
    for (const std::string& folder : tree.Folders()) {
        if (!IsTitleIdName(LastElement(folder)))
            continue;
        const auto below = tree.FoldersIn(folder);
        if (std::any_of(below.begin(), below.end(), [&](const std::string& f) { return tree.HasFile(f, kSaveMeta); }))
            candidates.push_back(folder);
    }
    std::vector<std::string> titles;
    for (const std::string& folder : candidates) {
        const bool inner = std::any_of(candidates.begin(), candidates.end(), [&](const std::string& other) {
            return other.size() < folder.size() && StartsWithNoCase(folder, other + "/");
        });
        if (!inner)
            titles.push_back(folder);
    }
    return titles;
}

// UDATA folders, the outermost of each path, each once.
std::vector<std::string> UdataRoots(const std::vector<SourceEntry>& entries) {
    std::vector<std::string> roots;
    std::set<std::string> seen;
    for (const SourceEntry& entry : entries) {
        const auto elements = Elements(entry.name);
        // The last element of a file entry is left out, so a plain file named UDATA makes no root.
        const size_t folders = IsFolderEntry(entry) ? elements.size() : elements.size() - 1;
        for (size_t k = 0; k < folders; ++k) {
            if (!EqualsNoCase(elements[k], kUdata))
                continue;
            const std::string root = Join(elements, k + 1);
            if (seen.insert(LowerAscii(root)).second)
                roots.push_back(root);
            // Stopping at the first match leaves a nested UDATA as ordinary content:
            // "a/UDATA/b/UDATA/c" gives only "a/UDATA".
            break;
        }
    }
    return roots;
}

// What is left out, each folder that holds nothing taken named once instead of its files.
std::vector<std::string> Ignored(const std::vector<SourceEntry>& entries, const std::set<size_t>& used) {
    // Holds each folder above a taken file. Such a folder cannot be named as a whole, since that
    // would report the taken file as left out.
    std::set<std::string> usedFolders;
    for (size_t i : used) {
        const auto elements = Elements(entries[i].name);
        for (size_t depth = 1; depth < elements.size(); ++depth)
            usedFolders.insert(LowerAscii(Join(elements, depth)));
    }
    std::vector<std::string> out;
    std::set<std::string> listed;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (used.count(i))
            continue;
        const auto elements = Elements(entries[i].name);
        // The highest folder that holds nothing taken stands for what is in it.
        std::string item = entries[i].name;
        // With "UDATA/4d530004/00112233/savemeta.xbx" taken, "docs/img/a.png" is reported as
        // "docs/", while "UDATA/readme.txt" stays itself because UDATA is in use.
        const size_t folders = IsFolderEntry(entries[i]) ? elements.size() : elements.size() - 1;
        for (size_t depth = 1; depth <= folders; ++depth) {
            const std::string folder = Join(elements, depth);
            if (!usedFolders.count(LowerAscii(folder))) {
                item = folder + "/";
                break;
            }
        }
        if (IsFolderEntry(entries[i]) && item == entries[i].name && usedFolders.count(LowerAscii(Join(elements, folders))))
            continue; // the entry of a folder whose files are taken
        // The files of one unused folder all arrive at the same item, and this lets it through
        // once.
        if (listed.insert(LowerAscii(item)).second)
            out.push_back(item);
    }
    return out;
}

// Works on a copy and clears what was found so far, so a refused source offers no partial result.
// The path and isFolder stay, and Gather still looks at isFolder after a refusal.
SaveSource Refuse(SaveSource source, SaveSourceRefusal refusal, std::string detail = {}) {
    source.refusal = refusal;
    source.detail = std::move(detail);
    source.saves.clear();
    source.ignored.clear();
    source.legacyDescription.clear();
    return source;
}

// The first name in a save that a card cannot hold.
std::optional<std::string> TooLongName(const FoundSave& save) {
    // Measures the names below UDATA but reports the entry's full name in the source. A long
    // folder name above UDATA therefore does not matter.
    for (const FoundSave::File& file : save.files)
        for (std::string_view element : Elements(file.name))
            if (element.size() > kMaxCardNameLength)
                return file.source;
    return std::nullopt;
}

// Reads to the end and throws the bytes away; only the outcome counts. A file that cannot be
// opened fails because the stream never reaches its end, while an empty file passes.
bool ReadsWhole(ArchiveReader* zip, const fs::path& root, const SourceEntry& entry) {
    if (entry.unreadable)
        return false;
    if (zip)
        return zip->ReadEntry(entry.index, [](const uint8_t*, size_t) {}) == EntryReadResult::Ok;
    std::ifstream in(root / entry.name, std::ios::binary);
    std::vector<char> piece(kReadPiece);
    // A short last read sets the fail bit, so gcount() tells whether a piece still came. The turn
    // after it reads nothing and ends the loop.
    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0) {
    }
    return in.eof() && !in.bad();
}

// The folder's own name is the first element of every entry, so fs::path(root) / name finds it.
fs::path FolderBase(const std::string& path) {
    return fs::path(path).lexically_normal().parent_path();
}

std::string FolderName(const std::string& path) {
    fs::path normal = fs::path(path).lexically_normal();
    // A path ending in a slash has no filename, so "saves/UDATA/" is first cut to "saves/UDATA"
    // and then gives "UDATA". For the file system's root the result stays empty.
    if (!normal.has_filename())
        normal = normal.parent_path();
    return normal.filename().string();
}
} // namespace

SaveSource ReadSaveSource(const std::string& path) {
    SaveSource source;
    source.path = path;
    std::error_code ec;
    // With the error code, a path that cannot be examined gives false instead of throwing and goes
    // on to ListZip.
    source.isFolder = fs::is_directory(path, ec);
    std::vector<SourceEntry> entries;
    if (source.isFolder) {
        if (!ListFolder(path, FolderName(path), entries))
            return Refuse(source, SaveSourceRefusal::TooManyEntries, path);
    } else if (!ListZip(path, entries)) {
        return Refuse(source, SaveSourceRefusal::NotReadable);
    }
    // Looks at each entry, not only those of a save, and does so before any name is joined to a
    // path on disk. One such name beside the saves refuses the whole source.
    for (const SourceEntry& entry : entries)
        if (LeavesItsFolder(entry.name))
            return Refuse(source, SaveSourceRefusal::UnsafeName, entry.name);

    const EntryTree tree(entries);
    const std::vector<std::string> roots = UdataRoots(entries);
    if (roots.size() > 1)
        return Refuse(source, SaveSourceRefusal::TwoUdata, roots[0] + " and " + roots[1]);
    std::optional<size_t> legacy;
    // Below UDATA each folder counts as a title, whatever its name; the eight-digit test applies
    // only when there is no UDATA.
    if (roots.size() == 1) {
        for (const std::string& title : tree.FoldersIn(roots[0]))
            TakeTitle(tree, entries, title, roots[0], source.saves);
        // The description is looked for beside UDATA: in "x" for "x/UDATA", at the top for a plain
        // "UDATA".
        for (size_t i : tree.FilesIn(ParentOf(roots[0])))
            if (EqualsNoCase(LastElement(entries[i].name), kLegacyDescriptionFileName))
                legacy = i;
    } else {
        for (const std::string& title : HexTitles(tree))
            TakeTitle(tree, entries, title, std::string(ParentOf(title)), source.saves);
    }
    if (source.saves.empty())
        return Refuse(source, SaveSourceRefusal::NoSaves);
    // Neither a ZIP writer nor a folder listing has an order of its own: by title, then save.
    std::sort(source.saves.begin(), source.saves.end(), [](const FoundSave& a, const FoundSave& b) {
        // Comparing titles first keeps the saves of one title together. The index given to
        // WriteFoundSave counts in this sorted order.
        const int title = CompareNoCase(a.titlePath, b.titlePath);
        return title != 0 ? title < 0 : CompareNoCase(a.savePath, b.savePath) < 0;
    });

    std::set<size_t> used;
    // Leads from a save's file back to its entry, since File::entry is 0 for a source on disk. The
    // at() below finds its key because each file.source was copied from an entry's name.
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < entries.size(); ++i)
        byName.emplace(entries[i].name, i);
    for (const FoundSave& save : source.saves) {
        if (auto name = TooLongName(save))
            return Refuse(source, SaveSourceRefusal::NameTooLong, *name);
        for (const FoundSave::File& file : save.files)
            used.insert(byName.at(file.source));
    }
    // One description for one save; with several it would name them all alike.
    if (legacy && source.saves.size() == 1) {
        // Marking it as used has it read through below and keeps it out of the ignored list. With
        // several saves it stays unmarked and is reported as left out.
        used.insert(*legacy);
        source.legacyDescription = entries[*legacy].name;
    }

    ArchiveReader zip;
    if (!source.isFolder && !zip.Open(path))
        return Refuse(source, SaveSourceRefusal::NotReadable);
    const fs::path base = source.isFolder ? FolderBase(path) : fs::path();
    // Reading each needed entry now turns a damaged one into a refusal before an archive is
    // written. The set runs in index order, so the first bad entry in the source's order is the
    // one named.
    for (size_t i : used)
        if (!ReadsWhole(source.isFolder ? nullptr : &zip, base, entries[i]))
            return Refuse(source, SaveSourceRefusal::UnreadableEntry, entries[i].name);

    source.ignored = Ignored(entries, used);
    std::sort(source.ignored.begin(), source.ignored.end(),
              [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
    // When the archive already has the exact shape, Unpack hands on its path and writes no copy.
    if (!source.isFolder && source.saves.size() == 1 && SaveArchive().Validate(path) == ArchiveResult::Valid) {
        source.exact = true;
        source.ignored.clear(); // TDATA and gameid.ini belong to the exact shape
    }
    return source;
}

std::string SaveSourceRefusalText(const SaveSource& source) {
    std::string cause;
    const char* detail = source.detail.c_str();
    switch (source.refusal) {
    case SaveSourceRefusal::None: return {};
    case SaveSourceRefusal::NotReadable: return GetString(StringId::NotValidSave);
    case SaveSourceRefusal::NoSaves: cause = GetString(StringId::NoSavesFound); break;
    case SaveSourceRefusal::NameTooLong: cause = FormatString(StringId::NameTooLong, detail); break;
    case SaveSourceRefusal::TwoUdata: cause = FormatString(StringId::TwoUdataFolders, detail); break;
    case SaveSourceRefusal::UnreadableEntry: cause = FormatString(StringId::EntryUnreadable, detail); break;
    case SaveSourceRefusal::UnsafeName: cause = FormatString(StringId::NameLeavesFolder, detail); break;
    case SaveSourceRefusal::TooManyEntries:
        cause = FormatString(StringId::FolderTooLarge, int(kMaxSourceEntries), detail);
        break;
    }
    // Gather looks for this line break to show the cause alone, so the two must change together.
    return GetString(StringId::NotValidSave) + "\r\n" + cause;
}

namespace {
ArchiveEntryStamp FileStamp(const fs::path& file) {
    // Starting from the present time gives a file a full stamp even when its own time cannot be
    // had.
    ArchiveEntryStamp stamp = ArchiveEntryStamp::Now();
    struct stat st {};
    std::tm local{};
    if (::stat(file.c_str(), &st) == 0 && localtime_r(&st.st_mtime, &local)) {
        stamp.second = uint32_t(local.tm_sec);
        stamp.minute = uint32_t(local.tm_min);
        stamp.hour = uint32_t(local.tm_hour);
        stamp.day = uint32_t(local.tm_mday);
        // The tm fields count months from 0 and years from 1900: November 2004 arrives as 10 and
        // 104 and is stored as 11 and 2004.
        stamp.month = uint32_t(local.tm_mon + 1);
        stamp.year = uint32_t(local.tm_year + 1900);
    }
    return stamp;
}

bool CopyFileEntry(const fs::path& file, const std::string& name, ArchiveWriter& writer) {
    std::ifstream in(file, std::ios::binary);
    if (!in || !writer.BeginEntry(name, FileStamp(file)))
        return false;
    std::vector<char> piece(kReadPiece);
    // The short last piece has to be written as well: a file of 70,000 bytes comes as 65,536 and
    // then 4,464.
    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0)
        if (!writer.WriteEntryData(piece.data(), size_t(in.gcount())))
            return false;
    // The loop also ends on a read error, so the entry is finished only if the stream stopped at
    // the end of the file.
    return in.eof() && !in.bad() && writer.EndEntry();
}

bool CopyZipEntry(ArchiveReader& zip, size_t index, const std::string& name, ArchiveWriter& writer) {
    if (!writer.BeginEntry(name, zip.Entries()[index].stamp))
        return false;
    // The callback returns nothing to the reader, so after a failed write this flag turns the
    // remaining calls into no-ops and carries the failure to the result.
    bool written = true;
    const EntryReadResult read = zip.ReadEntry(index, [&](const uint8_t* bytes, size_t length) {
        written = written && writer.WriteEntryData(bytes, length);
    });
    return read == EntryReadResult::Ok && written && writer.EndEntry();
}
} // namespace

bool WriteFoundSave(const SaveSource& source, size_t index, const std::string& destination) {
    if (source.refusal != SaveSourceRefusal::None || index >= source.saves.size())
        return false;
    ArchiveReader zip;
    if (!source.isFolder && !zip.Open(source.path))
        return false;
    const fs::path base = source.isFolder ? FolderBase(source.path) : fs::path();
    ArchiveWriter writer;
    if (!writer.Create(destination))
        return false;
    // A disk folder is addressed by name and a ZIP file by index, so callers pass both and one
    // goes unused.
    auto put = [&](const std::string& from, size_t entry, const std::string& to) {
        return source.isFolder ? CopyFileEntry(base / from, to, writer) : CopyZipEntry(zip, entry, to, writer);
    };
    for (const FoundSave::File& file : source.saves[index].files) {
        // The stored name starts at the title folder, so the prefix gives
        // "UDATA/4d530004/00112233/data.bin" whatever lay above it in the source. One failed file
        // abandons the whole archive, as a save with parts missing is of no use.
        if (!put(file.source, file.entry, std::string(kUdata) + "/" + file.name)) {
            writer.Abandon();
            return false;
        }
    }
    if (!source.legacyDescription.empty()) {
        size_t entry = 0;
        if (!source.isFolder) {
            const auto found = zip.Find(source.legacyDescription);
            entry = found.value_or(0);
        }
        if (!put(source.legacyDescription, entry, std::string(kLegacyDescriptionFileName))) {
            writer.Abandon();
            return false;
        }
    }
    return writer.Close();
}

UnpackedSaves::~UnpackedSaves() {
    // The path of an exact source is never put in temporary_, so the user's own archive is not
    // deleted here.
    for (const std::string& path : temporary_)
        RemoveFile(path);
}

bool UnpackedSaves::Unpack(const SaveSource& source, std::string* failed) {
    if (source.exact) {
        paths_.push_back(source.path);
        return true;
    }
    for (size_t i = 0; i < source.saves.size(); ++i) {
        const std::string path = CreateTempFilePath();
        // Recorded before the write, so that the destructor also removes the file of a save that
        // failed halfway.
        if (!path.empty())
            temporary_.push_back(path);
        if (path.empty() || !WriteFoundSave(source, i, path)) {
            if (failed)
                *failed = source.saves[i].savePath;
            return false;
        }
        // Added only after success and in order, so on a fresh object path i belongs to
        // source.saves[i]; Gather relies on that.
        paths_.push_back(path);
    }
    return true;
}

namespace {
// The ZIP files directly in a folder, by name.
std::vector<std::string> ArchivesIn(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string extension = it->path().extension().string();
        if (EqualsNoCase(extension, ".zip") && it->is_regular_file(ec))
            out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string SourceLabel(const std::string& path) {
    const std::string name = FolderName(path);
    // A path without a last element, such as "/", is shown as it is.
    return name.empty() ? path : name;
}
} // namespace

void GatheredSaves::Gather(const std::vector<std::string>& sources, BatchSummary& summary) {
    for (const std::string& path : sources) {
        const SaveSource source = ReadSaveSource(path);
        // A folder of save archives (an export of many saves) stands for its archives.
        if (source.refusal == SaveSourceRefusal::NoSaves && source.isFolder) {
            const std::vector<std::string> archives = ArchivesIn(path);
            if (!archives.empty()) {
                // This goes one level deep: ArchivesIn returns regular files, and for those
                // isFolder is false, so the nested call does not come back here.
                Gather(archives, summary);
                continue;
            }
        }
        if (source.refusal != SaveSourceRefusal::None) {
            // The cause alone: the summary says already that it failed.
            std::string reason = SaveSourceRefusalText(source);
            const size_t line = reason.find("\r\n");
            // NotReadable has no second line and is shown whole; otherwise the 2 steps over the
            // line break.
            summary.Fail(SourceLabel(path), line == std::string::npos ? reason : reason.substr(line + 2));
            continue;
        }
        auto unpacked = std::make_unique<UnpackedSaves>();
        std::string failed;
        // A failure does not drop the source: saves unpacked before it are still taken below, and
        // those after it are not tried.
        if (!unpacked->Unpack(source, &failed))
            summary.Fail(failed, "it could not be unpacked into the temporary folder");
        for (size_t i = 0; i < unpacked->Paths().size(); ++i) {
            GatheredSave save;
            save.archive = unpacked->Paths()[i];
            SaveArchive archive;
            // The description is read back from the finished archive, so each save is judged by
            // itself and an invalid one does not take its neighbours along.
            if (archive.ReadInfoAndClose(save.archive, save.description) != ArchiveResult::Valid) {
                summary.Fail(source.exact ? SourceLabel(path) : source.saves[i].savePath,
                             GetString(StringId::NotValidSave));
                continue;
            }
            save.titleId = archive.TitleIdText();
            save.saveId = archive.SaveIdText();
            save.label = SaveLabel(save.description.saveName, save.description.gameName);
            saves_.push_back(std::move(save));
        }
        // Kept even if some saves failed: destroying it at the end of this turn would delete the
        // temporary files that the paths in saves_ name.
        unpacked_.push_back(std::move(unpacked));
    }
}
