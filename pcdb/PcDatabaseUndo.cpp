// The PC database's trash: what deletes and renames take away, and putting it back.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "archive/AtomicFile.h"
#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "pcdb/DatabaseFolder.h"
#include "pcdb/PcDatabase.h"

namespace fs = std::filesystem;

namespace {
// How many numbered names RestoreDeleted tries, from 0 to 998, before it gives up.
constexpr int kCandidates = 999;

// Reads back a record that KeepRecord wrote: a small index file in the database's own encoding. A
// file that is absent, cut short or holding any number of records but one gives nothing, so a
// caller never restores from half a record.
std::optional<PcDatabaseRecord> ReadRecord(const fs::path& file) {
    bool readable = true;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        readable = false;
    std::string bytes;
    if (readable) {
        FILE* in = std::fopen(file.c_str(), "rb");
        if (!in)
            return std::nullopt;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.append(buffer, n);
        std::fclose(in);
    }
    DecodedIndex index = DecodeIndex(bytes);
    if (!readable || !index.complete || index.records.size() != 1)
        return std::nullopt;
    return index.records[0];
}
} // namespace

// Puts one record into the trash as two files, the encoded record and its archive, then enters the
// item that ties them together. With `move` the archive leaves the folder; without it the folder's
// archive stays and the trash gets a copy.
bool PcDatabase::KeepRecord(const PcDatabaseRecord& record, RemovedKind kind, bool move, size_t place,
                            uint64_t group) {
    RemovedItem item;
    item.kind = kind;
    item.group = group;
    // The restore steps read these fields back: Restore compares `place` with its own folder,
    // RestoreRenamed looks the record up by `title`, and RestoreDeleted parses `save` as the
    // position in the index.
    item.place = folder_.string();
    item.title = record.fileName;
    item.save = std::to_string(place);
    item.saveName = record.description.saveName;
    item.gameName = record.description.gameName;
    item.archive = trash_.NewFile(".zip");
    item.record = trash_.NewFile(".rec");
    // Either name may still be empty here, and an empty one must be skipped: there is no file of
    // ours behind it.
    auto fail = [&] {
        std::error_code ec;
        for (const std::string& file : {item.archive, item.record})
            if (!file.empty())
                fs::remove(trash_.PathOf(file), ec);
        return false;
    };
    if (item.archive.empty() || item.record.empty())
        return fail();
    const PcDatabaseRecord one[] = {record};
    // The record goes first, while the archive is still in its place, so a failed write costs the
    // folder nothing.
    if (!WriteFileAtomically(trash_.PathOf(item.record), EncodeIndex(name_, one, nameWide_)))
        return fail();
    std::error_code ec;
    const fs::path archive = ArchivePath(record.fileName);
    // The trash lies in the folder: a delete is a rename, a rename keeps a copy.
    if (move)
        fs::rename(archive, trash_.PathOf(item.archive), ec);
    else
        ec = CopyFileAtomically(archive, trash_.PathOf(item.archive)) ? std::error_code()
                                                                     : std::make_error_code(std::errc::io_error);
    if (ec)
        return fail();
    // Without an entry the trash could not give the archive back, so a moved one returns to its
    // old name.
    if (!trash_.Add(item)) {
        if (move)
            fs::rename(trash_.PathOf(item.archive), archive, ec);
        return false;
    }
    return true;
}

// Moves a kept archive into the folder by linking it under the new name and then dropping the
// trash name. A hard link needs both on one file system, which holds because the trash lies in the
// folder. On failure the kept file is untouched.
bool PcDatabase::PutBack(const fs::path& kept, const std::string& fileName) {
    // A link fails when the name is taken: nothing there is ever replaced.
    if (::link(kept.c_str(), (folder_ / fileName).c_str()) != 0)
        return false;
    ::unlink(kept.c_str());
    return true;
}

PcDbResult PcDatabase::RestoreDeleted(const RemovedItem& item, const PcDatabaseRecord& kept) {
    // The same content is already in the database, perhaps under another name; restoring would
    // list it twice.
    if (HasChecksum(kept.checksum))
        return PcDbResult::SaveExists;
    PcDatabaseRecord record = kept;
    const fs::path archive = trash_.PathOf(item.archive);
    // The old file name comes first; numbered names are built only when it is taken. PutBack can
    // still refuse a name that passed NameTaken, and the loop then goes on to the next.
    bool placed = !NameTaken(record.fileName) && PutBack(archive, record.fileName);
    for (int n = 0; n < kCandidates && !placed; ++n) {
        record.fileName = BuildArchiveFileName(kept.description.gameName, kept.description.saveName, n);
        placed = !NameTaken(record.fileName) && PutBack(archive, record.fileName);
    }
    if (!placed)
        return PcDbResult::WriteFailed;
    // Its old place in the index, so that the index is what it was.
    const size_t place = std::min<size_t>(std::strtoull(item.save.c_str(), nullptr, 10), records_.size());
    RecordsWillMove(KeepAs::Copy);
    records_.insert(records_.begin() + long(place), record);
    // Undone in full: the record leaves memory and the archive returns to its trash path, so the
    // item can be restored later.
    if (!WriteIndex()) {
        RecordsWillMove(KeepAs::None);
        records_.erase(records_.begin() + long(place));
        std::error_code ec;
        fs::rename(folder_ / record.fileName, archive, ec);
        return PcDbResult::WriteFailed;
    }
    return PcDbResult::Done;
}

// Gives a renamed save its old description, checksum and archive content. The record is found by
// its present file name, and both that name and its position in the index stay as they are.
PcDbResult PcDatabase::RestoreRenamed(const RemovedItem& item, const PcDatabaseRecord& kept) {
    PcDatabaseRecord* record = FindRecord(item.title);
    if (!record || IsDamagedName(record->fileName))
        return PcDbResult::NotFound;
    const PcDatabaseRecord before = *record;
    // The old archive replaces the new whole or not at all; the trash keeps its copy until the
    // index is written.
    if (!CopyFileAtomically(trash_.PathOf(item.archive), ArchivePath(record->fileName)))
        return PcDbResult::WriteFailed;
    record->description = kept.description;
    record->checksum = kept.checksum;
    record->wideStrings = kept.wideStrings;
    // By now the archive on disk is already the old one, so resetting the record alone is not
    // enough; RestoreFromDisk follows.
    if (!WriteIndex()) {
        *record = before;
        RestoreFromDisk();
        return PcDbResult::WriteFailed;
    }
    return PcDbResult::Done;
}

// Entry point for putting an item back. Card items and items of another database folder are turned
// away. The item leaves the trash only after success, so a failed restore can be tried again.
PcDbResult PcDatabase::Restore(const RemovedItem& item) {
    if (IsCardItem(item) || item.place != folder_.string())
        return PcDbResult::NotFound;
    if (item.kind == RemovedKind::DbRenamed) {
        // Putting back is no loss of its own: the name it replaces is not kept.
        keepNames_ = false;
        const PcDbResult result = Rename(item.oldName);
        keepNames_ = true;
        if (result == PcDbResult::Done)
            trash_.Remove(item.id);
        return result;
    }
    // Held until return, so it covers the index read here and the files and index that either
    // restore step writes.
    FolderLock lock(folder_);
    if (!lock.Held())
        return PcDbResult::WriteFailed;
    PullIndex();
    working_.reset(); // not an append: the index is encoded whole
    const std::optional<PcDatabaseRecord> kept = ReadRecord(trash_.PathOf(item.record));
    if (!kept)
        return PcDbResult::NotFound;
    const PcDbResult result = item.kind == RemovedKind::DbSaveDeleted ? RestoreDeleted(item, *kept)
                                                                      : RestoreRenamed(item, *kept);
    if (result == PcDbResult::Done)
        trash_.Remove(item.id);
    return result;
}
