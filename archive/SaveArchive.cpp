/*
 * Decides whether a ZIP file is a save (one title folder with one save folder under UDATA), reads
 * its description, checksums it and copies it into canonical form. ReadInfo, Fingerprint and
 * Repack all go through Validate to ValidateOpen, which leaves the title and save paths in the
 * object; the later steps build their entry names from those members. So FingerprintOf must follow
 * a successful validation of the same archive, and one object serves one archive at a time.
 * ReadArchiveFolderFiles stands apart: it finds two files by their depth and validates nothing.
 */
#include "archive/SaveArchive.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>

#include "archive/ArchiveWriter.h"
#include "archive/MetaFile.h"

namespace {
constexpr std::string_view kUdata = "UDATA";
constexpr std::string_view kTdata = "TDATA";
constexpr std::string_view kTitleMeta = "titlemeta.xbx";
constexpr std::string_view kSaveMeta = "savemeta.xbx";

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out(folder);
    out += '/';
    out += name;
    return out;
}

// True when every element below UDATA/ is one a card can hold: not empty, not "." or "..",
// no zero byte, at most 42 bytes. A trailing "/" (a folder entry) is allowed.
bool NamesFitCard(const ArchiveReader& archive) {
    const std::string prefix = std::string(kUdata) + "/";
    for (const ArchiveEntry& entry : archive.Entries()) {
        if (!StartsWithNoCase(entry.name, prefix))
            continue;
        // The view points into the entry's own name, so no copy is made; it stays good because the
        // entry list does not change during the walk.
        std::string_view rest = std::string_view(entry.name).substr(prefix.size());
        if (!rest.empty() && rest.back() == '/')
            rest.remove_suffix(1);
        // The entry for UDATA/ itself has nothing below it to check.
        if (rest.empty())
            continue;
        // Walks the elements between slashes. "a//b" yields "a", then an empty element, and is
        // refused; "a/b/" lost its last slash above and passes as "a" and "b".
        size_t start = 0;
        for (;;) {
            size_t slash = rest.find('/', start);
            std::string_view element = rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
            if (element.empty() || element == "." || element == ".." || element.size() > kMaxCardNameLength ||
                element.find('\0') != std::string_view::npos)
                return false;
            if (slash == std::string_view::npos)
                break;
            start = slash + 1;
        }
    }
    return true;
}

// True when some entry lies more than kMaxCardFolderDepth folders below UDATA/: the card's
// walks stop there, so such a save could never be exported or deleted again.
bool NestsTooDeep(const ArchiveReader& archive) {
    const std::string prefix = std::string(kUdata) + "/";
    for (const ArchiveEntry& entry : archive.Entries()) {
        if (!StartsWithNoCase(entry.name, prefix))
            continue;
        std::string_view rest = std::string_view(entry.name).substr(prefix.size());
        // Every "/" closes a folder element; a folder entry's own trailing one included.
        if (size_t(std::count(rest.begin(), rest.end(), '/')) > kMaxCardFolderDepth)
            return true;
    }
    return false;
}

// Every entry opens and reads to its end with a good CRC; an entry that would be skipped or
// cut on import makes the whole archive unusable, whoever reads it.
bool EveryEntryReads(ArchiveReader& archive) {
    for (size_t i = 0; i < archive.Entries().size(); ++i)
        if (archive.ReadEntry(i, [](const uint8_t*, size_t) {}) != EntryReadResult::Ok)
            return false;
    return true;
}

// Adds up the sizes the entries claim, before any data is unpacked, and stops at the first that
// would pass kMaxArchiveContent.
bool ClaimsTooMuch(const ArchiveReader& archive) {
    uint64_t total = 0;
    for (const ArchiveEntry& entry : archive.Entries()) {
        // Compares with the room left instead of adding first, so a huge claimed size cannot wrap
        // the sum. The total stays at or below the limit, hence the subtraction cannot wrap
        // either: with 200 MiB counted, 56 MiB remain and an entry of 100 MiB is too much.
        if (entry.uncompressedSize > kMaxArchiveContent - total)
            return true;
        total += entry.uncompressedSize;
    }
    return false;
}

// A missing entry and one that cannot be read both come back as nullopt, so callers cannot tell
// them apart.
std::optional<std::string> ReadNamed(ArchiveReader& archive, std::string_view path) {
    auto index = archive.Find(path);
    if (!index)
        return std::nullopt;
    return archive.ReadEntry(*index);
}

// A view, not a copy: the string must outlive the span.
std::span<const uint8_t> Bytes(const std::string& data) {
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

// A folder with the wanted name does not count, so "titlemeta.xbx/" cannot stand in for the meta
// file.
bool IsFile(const std::vector<ArchiveChild>& children, std::string_view name) {
    for (const ArchiveChild& child : children)
        if (!child.isFolder && EqualsNoCase(child.name, name))
            return true;
    return false;
}
} // namespace

// ZIP entries form a flat list of full paths, so the folder's children are derived from the names
// that begin with its prefix. A folder shows up even without an entry of its own: "UDATA/t/a"
// alone makes "t" a child of UDATA.
int SaveArchive::ListFolder(const ArchiveReader& archive, std::string_view folder, std::vector<ArchiveChild>& children) {
    std::string prefix = SlashesForward(folder);
    if (!prefix.empty())
        prefix += '/';
    children.clear();
    std::set<std::string> seen; // lower-case names, so a huge folder is not quadratic
    for (const ArchiveEntry& entry : archive.Entries()) {
        // An entry as long as the prefix is the folder's own entry, not a child; at the root this
        // drops an empty name.
        if (!StartsWithNoCase(entry.name, prefix) || entry.name.size() == prefix.size())
            continue;
        std::string_view rest = std::string_view(entry.name).substr(prefix.size());
        size_t slash = rest.find('/');
        ArchiveChild child;
        child.isFolder = slash != std::string_view::npos;
        child.name = std::string(child.isFolder ? rest.substr(0, slash) : rest);
        // The first entry with a name decides its spelling, kind and size; later ones, such as the
        // other files of the same subfolder, are passed over.
        if (!seen.insert(LowerAscii(child.name)).second)
            continue;
        child.fullPath = JoinPath(SlashesForward(folder), child.name);
        if (folder.empty())
            child.fullPath = child.name;
        child.size = child.isFolder ? 0 : entry.uncompressedSize;
        children.push_back(std::move(child));
    }
    return int(children.size());
}

uint32_t SaveArchive::CountBlocks(const ArchiveReader& archive) {
    uint64_t blocks = 0;
    for (const ArchiveEntry& entry : archive.Entries()) {
        // Rounds up without adding to the size, which could overflow: 16384 bytes give 1 block,
        // 16385 give 2. An empty file or a folder entry gives 0 here and is raised to 1 below.
        uint64_t n = entry.uncompressedSize / kArchiveBlockSize + (entry.uncompressedSize % kArchiveBlockSize != 0);
        blocks += n == 0 ? 1 : n;
    }
    // The sum is kept in 64 bits and capped, so a very large archive reports the greatest count
    // rather than a small wrapped one.
    return blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(blocks);
}

// The members are cleared first and filled at the very end, so after any refusal all six are empty
// and none is left from an earlier archive.
ArchiveResult SaveArchive::ValidateOpen(ArchiveReader& archive, bool readEveryEntry) {
    titleIdText_.clear();
    saveIdText_.clear();
    titleFolderPath_.clear();
    saveFolderPath_.clear();
    titleMetaPath_.clear();
    saveMetaPath_.clear();

    // Comes before anything is read, so that the data read later is bounded by what the entries
    // claim.
    if (ClaimsTooMuch(archive))
        return ArchiveResult::NotSave;
    std::vector<ArchiveChild> children;
    ListFolder(archive, "", children);
    // The root is a closed list: folders UDATA and TDATA and the legacy description file. One
    // stray file beside them, say "readme.txt", makes the archive no save.
    for (const ArchiveChild& child : children) {
        bool allowed = child.isFolder ? (EqualsNoCase(child.name, kUdata) || EqualsNoCase(child.name, kTdata))
                                      : EqualsNoCase(child.name, kLegacyDescriptionFileName);
        if (!allowed)
            return ArchiveResult::NotSave;
    }
    // The count is tested first because children[0] does not exist when UDATA is missing or empty.
    // A loose file beside the title folder makes the count 2 and is refused too.
    if (ListFolder(archive, kUdata, children) != 1 || !children[0].isFolder)
        return ArchiveResult::NotSave;
    // Copied out because the next ListFolder call clears and refills the same vector.
    std::string titleId = children[0].name;
    std::string titleFolder = children[0].fullPath;

    ListFolder(archive, titleFolder, children);
    const ArchiveChild* saveFolder = nullptr;
    int folders = 0;
    // Counts all folders but keeps the first; the result is used only when the count is exactly
    // one. Loose files are allowed here, unlike directly under UDATA.
    for (const ArchiveChild& child : children)
        if (child.isFolder && folders++ == 0)
            saveFolder = &child;
    if (folders != 1 || !IsFile(children, kTitleMeta))
        return ArchiveResult::NotSave;
    // saveFolder points into children, so its strings must be copied before the listing below
    // empties the vector.
    std::string saveId = saveFolder->name;
    std::string savePath = saveFolder->fullPath;

    ListFolder(archive, savePath, children);
    if (!IsFile(children, kSaveMeta))
        return ArchiveResult::NotSave;
    // A name the card cannot hold would be cut or refused on import, or climb out of its folder.
    if (!NamesFitCard(archive) || NestsTooDeep(archive))
        return ArchiveResult::NotSave;
    // Last because it unpacks the whole archive; the cheaper checks on names have by then turned
    // away what they can. Callers that pass false must check the data themselves, as Repack does
    // while copying.
    if (readEveryEntry && !EveryEntryReads(archive))
        return ArchiveResult::NotSave;

    titleIdText_ = titleId;
    saveIdText_ = saveId;
    titleFolderPath_ = titleFolder;
    saveFolderPath_ = savePath;
    titleMetaPath_ = JoinPath(titleFolder, kTitleMeta);
    saveMetaPath_ = JoinPath(savePath, kSaveMeta);
    return ArchiveResult::Valid;
}

// Works on a reader of its own and moves it out only on success, so the caller's `open` is not
// touched by a failed validation.
ArchiveResult SaveArchive::Validate(const std::string& path, ArchiveReader* open, bool readEveryEntry) {
    ArchiveReader archive;
    if (!archive.Open(path)) {
        ValidateOpen(archive, false); // clears the paths
        return ArchiveResult::NotZip;
    }
    ArchiveResult result = ValidateOpen(archive, readEveryEntry);
    if (result == ArchiveResult::Valid && open)
        *open = std::move(archive);
    return result;
}

ArchiveResult SaveArchive::ReadInfo(const std::string& path, SaveDescription& description, ArchiveReader& open) {
    return ReadInfo(path, description, open, true);
}

// `description` and `open` are filled together at the end. On any failure the description keeps
// its former value, while `open` has been closed at the start.
ArchiveResult SaveArchive::ReadInfo(const std::string& path, SaveDescription& description, ArchiveReader& open,
                          bool readEveryEntry) {
    open.Close();
    ArchiveReader archive;
    ArchiveResult result = Validate(path, &archive, readEveryEntry);
    if (result != ArchiveResult::Valid)
        return result;

    auto titleMeta = ReadNamed(archive, titleMetaPath_);
    if (!titleMeta)
        return ArchiveResult::NotSave;
    // A title without a name is no save, whereas a missing save name below is accepted as empty.
    auto titleName = FindMetaValueInFile(Bytes(*titleMeta), "TitleName=");
    if (!titleName || titleName->empty())
        return ArchiveResult::NotSave;
    auto saveMeta = ReadNamed(archive, saveMetaPath_);
    if (!saveMeta)
        return ArchiveResult::NotSave;
    std::string saveName = FindMetaValueInFile(Bytes(*saveMeta), "Name=").value_or(std::string());

    // Sources are applied from weakest to strongest: the legacy file, then the names from the meta
    // files, then the current description file. Changing the order would let an older value
    // overwrite a newer one.
    SaveDescription read;
    if (auto legacy = ReadNamed(archive, kLegacyDescriptionFileName))
        ReadLegacyDescription(*legacy, read);
    read.gameName = *titleName;
    read.saveName = saveName;
    // The save's own description first, then the title's; one that cannot be read counts as absent.
    for (const std::string& folder : {saveFolderPath_, titleFolderPath_}) {
        if (auto text = ReadNamed(archive, JoinPath(folder, kDescriptionFileName))) {
            ReadDescription(*text, read);
            break;
        }
    }
    read.blocks = CountBlocks(archive);
    read.titleId = ParseTitleId(titleIdText_);
    description = read;
    open = std::move(archive);
    return ArchiveResult::Valid;
}

ArchiveResult SaveArchive::ReadInfoAndClose(const std::string& path, SaveDescription& description) {
    ArchiveReader archive;
    return ReadInfo(path, description, archive);
}

// Validates with every entry read, which FingerprintOf depends on: it uses the recorded CRCs
// without reading the data.
int32_t SaveArchive::Fingerprint(const std::string& path) {
    ArchiveReader archive;
    if (Validate(path, &archive) != ArchiveResult::Valid)
        return -1;
    return FingerprintOf(archive);
}

int32_t SaveArchive::FingerprintOf(const ArchiveReader& archive) const {
    const std::string titlePrefix = titleFolderPath_ + "/";
    // These paths are exact, so a file of the same name deeper inside the save still counts
    // towards the fingerprint.
    const std::string excluded[] = {
        titleFolderPath_ + "/saveimage.xbx", titleFolderPath_ + "/titlemeta.xbx",
        titleFolderPath_ + "/titleimage.xbx", titleFolderPath_ + "/orlininfo.xbx",
        saveFolderPath_ + "/saveimage.xbx",  saveFolderPath_ + "/savemeta.xbx",
        saveFolderPath_ + "/orlininfo.xbx",
    };
    // The entries are combined by XOR, so their order in the archive does not matter, nor do their
    // names. A single counted file with CRC 0x11223344 gives 0xFFFFFFFF ^ 0xEEDDCCBB, which is
    // 0x11223344 again.
    uint32_t value = 0xFFFFFFFFu;
    const auto& entries = archive.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        if (!StartsWithNoCase(name, titlePrefix) || name.back() == '/')
            continue;
        bool skip = false;
        for (const std::string& path : excluded)
            skip = skip || EqualsNoCase(name, path);
        if (skip)
            continue;
        // The validation read every entry and matched its data against the recorded CRC, so the
        // recorded one is the data's. zlib's crc32 is the complement of the register this
        // checksum keeps.
        value ^= ~entries[i].crc;
    }
    // A checksum with its top bit set comes out negative, so a result below zero is not in itself
    // a failure.
    return int32_t(value);
}

ArchiveResult SaveArchive::Repack(const std::string& source, const std::string& destination,
                        const SaveDescription& description, int options, ArchiveCommit commit) {
    // One pass: the structure and the description are checked first, then every entry is read
    // once, its data checked against its CRC while it is written (a bad one abandons the copy).
    SaveDescription own;
    ArchiveReader archive;
    ArchiveResult result = ReadInfo(source, own, archive, false);
    if (result != ArchiveResult::Valid)
        return result;
    // Created after the source has passed its checks, so a source refused there leaves the
    // destination alone.
    ArchiveWriter writer;
    if (!writer.Create(destination, commit))
        return ArchiveResult::CannotCreate;
    // Every failure after Create has to leave through this, so that the half-written copy is given
    // up.
    const auto fail = [&writer](ArchiveResult code) {
        writer.Abandon();
        return code;
    };

    const std::string titlePrefix = titleFolderPath_ + "/";
    const std::string saveDescriptionPath = JoinPath(saveFolderPath_, kDescriptionFileName);
    const std::string titleDescriptionPath = JoinPath(titleFolderPath_, kDescriptionFileName);
    const bool replace = (options & 1) || (options & kRepackReplaceDescription);
    bool descriptionWritten = false;
    const auto& entries = archive.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        bool isDescription = EqualsNoCase(entry.name, saveDescriptionPath) ||
                             EqualsNoCase(entry.name, titleDescriptionPath);
        // TDATA and gameid.ini are not part of the canonical form, and a replaced description
        // is not copied; all must still read, as the validation of a save demands.
        if (!StartsWithNoCase(entry.name, titlePrefix) || (isDescription && replace)) {
            if (archive.ReadEntry(i, [](const uint8_t*, size_t) {}) != EntryReadResult::Ok)
                return fail(ArchiveResult::NotSave);
            // An entry outside the title folder ends here, once read. A description to be replaced
            // goes on and is written under its old name and stamp with the new text.
            if (!StartsWithNoCase(entry.name, titlePrefix))
                continue;
        }
        if (!writer.BeginEntry(entry.name, entry.stamp))
            return fail(ArchiveResult::CannotCreate);
        if (isDescription && replace) {
            const std::string text = BuildDescriptionText(description);
            if (!writer.WriteEntryData(text.data(), text.size()))
                return fail(ArchiveResult::CannotCreate);
        } else {
            bool writeFailed = false;
            // An entry that cannot be read in full fails the whole repack: dropping it would
            // leave a save without some of its files and report success.
            auto read = archive.ReadEntry(i, [&](const uint8_t* bytes, size_t length) {
                // After a failed write the remaining blocks are no longer written, and the flag
                // keeps the failure for the check after the read.
                writeFailed = writeFailed || !writer.WriteEntryData(bytes, length);
            });
            // Tested before the read result, so a full disk is reported as CannotCreate and not
            // blamed on the source.
            if (writeFailed)
                return fail(ArchiveResult::CannotCreate);
            if (read != EntryReadResult::Ok)
                return fail(ArchiveResult::NotSave);
        }
        if (!writer.EndEntry())
            return fail(ArchiveResult::CannotCreate);
        descriptionWritten = descriptionWritten || isDescription;
    }
    // Neither folder had a description, so one is added to the title folder. Without
    // kRepackReplaceDescription it is built from what ReadInfo found, which carries over the
    // values of a gameid.ini that is itself not copied.
    if (!descriptionWritten) {
        const SaveDescription& added = (options & kRepackReplaceDescription) ? description : own;
        if (!writer.AddEntry(titleDescriptionPath, BuildDescriptionText(added)))
            return fail(ArchiveResult::CannotCreate);
    }
    return writer.Close() ? ArchiveResult::Valid : ArchiveResult::CannotCreate;
}

ArchiveResult SaveArchive::RepackKeepingDescription(const std::string& source, const std::string& destination,
                                          ArchiveCommit commit) {
    // The empty description is not used: with this option existing files are copied as they are,
    // and a missing one is built from the source's own.
    return Repack(source, destination, SaveDescription{}, kRepackKeepDescription, commit);
}

ArchiveFolderFiles ReadArchiveFolderFiles(const std::string& path, std::string_view titleFile,
                                          std::string_view saveFile, uint64_t limit) {
    ArchiveFolderFiles out;
    ArchiveReader archive;
    if (!archive.Open(path))
        return out;
    out.opened = true;
    std::optional<size_t> titleAt, saveAt;
    const std::vector<ArchiveEntry>& entries = archive.Entries();
    // Stops once both files are found, so the rest of a large archive is not looked at. The first
    // match in stored order wins for each.
    for (size_t i = 0; i < entries.size() && !(titleAt && saveAt); ++i) {
        std::vector<std::string_view> parts;
        std::string_view rest = entries[i].name;
        while (!rest.empty()) {
            const size_t slash = rest.find('/');
            parts.push_back(rest.substr(0, slash));
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        // An entry over the limit is passed over before any of it is read, and does not take the
        // place of a later, smaller one with the same name.
        if (parts.size() < 3 || !EqualsNoCase(parts[0], "UDATA") || entries[i].uncompressedSize > limit)
            continue;
        // Depth tells the two apart: "UDATA/t/x" has 3 parts and lies in the title folder,
        // "UDATA/t/s/x" has 4 and lies in the save folder. The names of t and s are not checked.
        if (parts.size() == 3 && !titleAt && EqualsNoCase(parts[2], titleFile))
            titleAt = i;
        else if (parts.size() == 4 && !saveAt && EqualsNoCase(parts[3], saveFile))
            saveAt = i;
    }
    // A file that fails to read becomes an empty string, the same as a missing one; `opened` stays
    // true in both cases.
    if (titleAt)
        out.title = archive.ReadEntry(*titleAt).value_or(std::string());
    if (saveAt)
        out.save = archive.ReadEntry(*saveAt).value_or(std::string());
    return out;
}
