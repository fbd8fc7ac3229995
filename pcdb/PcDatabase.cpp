#include "pcdb/PcDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#include "archive/AtomicFile.h"
#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "pcdb/DatabaseFolder.h"
#include "resources/StringTable.h"

namespace fs = std::filesystem;

namespace {
constexpr int kCandidateCount = 999;
constexpr int kRepackOptionsRewrite = 5;
constexpr const char* kDamagedSuffix = ".damaged";
constexpr const char* kDamagedRecordText = "Damaged: its file name is not a plain name in the PC Database folder\r\n";
constexpr const char* kDamagedIndexText =
    "The PC Database index could not be read completely. The damaged index was kept as %s and a "
    "new index holding the %d saves that could be read was written.";
constexpr const char* kUnlistedText =
    "%d save archives in the PC Database folder were missing from its index and have been added to it.";

// Measures with a first snprintf call, then prints into a string of that size; the extra byte is
// the string's own terminator. A formatting error gives an empty string. The arguments go through
// C varargs, so strings must be passed as char pointers.
std::string Format(const char* format, auto... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string out(size_t(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

// The whole index file; `readable` false when it exists but cannot be read. No file gives none.
std::optional<std::string> ReadIndexFile(const fs::path& path, bool& readable) {
    readable = true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::error_code ec;
        readable = !fs::exists(path, ec);
        return std::nullopt;
    }
    std::string bytes;
    for (char buffer[65536];;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readable = false;
            break;
        }
        bytes.append(buffer, size_t(n));
    }
    ::close(fd);
    // Bytes read before an error are dropped, so a half-read index cannot pass for a short one.
    if (!readable)
        return std::nullopt;
    return bytes;
}

// Renames `from` to `to` unless `to` exists: 0, or the errno of the failure (EEXIST when taken).
int MoveNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two codes mean that the flag or the call is not supported; any other error is final.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: under the folder lock only a user's hand can race us here.
    struct stat st {};
    // lstat does not follow links, so even a dangling link counts as a taken name.
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

void ReportPcDbResult(PcDbResult result) {
    switch (result) {
    case PcDbResult::NotValidSave: ShowMessage(StringId::NotValidSave); break;
    case PcDbResult::SaveExists: ShowMessage(StringId::SaveExists); break;
    case PcDbResult::WriteFailed: ShowMessage(StringId::ErrorWritingDatabase); break;
    // The rest tell nothing: the caller knows the name it asked for, and a record whose archive
    // was not rewritten still shows the new text.
    default: break;
    }
}

std::string DatabaseTipText(std::string_view databaseName, int games, int saves) {
    return Format("PC Database Name: %s\r\n", std::string(databaseName).c_str()) +
           Format("Number of games: %d\r\n", games) + Format("Number of saves: %d\r\n", saves);
}

std::string RecordTipText(const SaveDescription& description, std::string_view fileName) {
    std::string text = SaveTipText(description);
    if (PcDatabase::IsDamagedName(fileName))
        text += kDamagedRecordText;
    return text;
}

PcDatabase::PcDatabase(fs::path folder) : folder_(std::move(folder)), trash_(folder_ / kTrashFolderName) { Load(); }

PcDatabase::IndexStamp PcDatabase::StampOf(const std::optional<std::string>& bytes) {
    if (!bytes)
        return IndexStamp{};
    return IndexStamp{true, bytes->size(), std::hash<std::string_view>()(*bytes)};
}

void PcDatabase::RecordsWillMove(KeepAs keep) {
    if (keepReplaced_ && !replacedAt_ && keep != KeepAs::None) {
        replacedAt_ = recordsMoved_.load();
        if (keep == KeepAs::Replaced)
            replaced_ = std::move(records_);
        else
            replaced_ = records_;
    }
    ++recordsMoved_;
}

const std::vector<PcDatabaseRecord>* PcDatabase::RecordsAt(uint64_t moved) const {
    if (moved == recordsMoved_.load())
        return &records_;
    return replacedAt_ == moved ? &replaced_ : nullptr;
}

void PcDatabase::ForgetReplacedRecords() {
    replacedAt_.reset();
    std::vector<PcDatabaseRecord>().swap(replaced_);
}

bool PcDatabase::ApplyIndexBytes(const std::optional<std::string>& bytes, bool readable) {
    RecordsWillMove(KeepAs::Replaced);
    records_.clear();
    indexDamaged_ = false;
    diskStamp_ = StampOf(bytes);
    working_.reset();
    if (!bytes) {
        // An index that exists but cannot be read is not an empty database.
        indexDamaged_ = !readable;
        return false;
    }
    DecodedIndex index = DecodeIndex(*bytes);
    if (index.hasName) {
        name_ = std::move(index.databaseName);
        nameWide_ = index.wideName;
    }
    records_ = std::move(index.records);
    indexDamaged_ = !index.complete;
    countOffset_ = index.countOffset;
    return true;
}

bool PcDatabase::Load() {
    bool readable = true;
    std::optional<std::string> bytes = ReadIndexFile(IndexPath(), readable);
    return ApplyIndexBytes(bytes, readable);
}

void PcDatabase::PullIndex() {
    bool readable = true;
    std::optional<std::string> bytes = ReadIndexFile(IndexPath(), readable);
    const bool changed = !readable || StampOf(bytes) != diskStamp_;
    if (changed) {
        ApplyIndexBytes(bytes, readable);
        reread_ = true;
    }
    // The bytes encode the records exactly: an import appends to them instead of encoding
    // every record again.
    if (readable && bytes && !indexDamaged_)
        working_ = std::move(bytes);
    else
        working_.reset();
    // Leftovers and unlisted archives come only from changes cut off while they held the lock
    // and from files put there by hand, which all change the folder: while it is as this object
    // left it, there are none to look for (a large folder is not walked at every change).
    const std::optional<FolderStamp> folder = StampFolder();
    if (changed || !folder || folder != folderStamp_) {
        RemoveLeftovers(folder_, records_);
        IndexUnlistedArchives();
        folderStamp_ = StampFolder();
    }
}

std::optional<PcDatabase::FolderStamp> PcDatabase::StampFolder() const {
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0)
        return std::nullopt;
    return FolderStamp{st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void PcDatabase::IndexUnlistedArchives() {
    int added = 0;
    for (const std::string& name : UnlistedArchives(folder_, records_)) {
        const std::string path = (folder_ / name).string();
        SaveDescription description;
        SaveArchive reader;
        ArchiveReader archive;
        // Another program's zip under a name of our form is no save: it is left alone.
        if (reader.ReadInfo(path, description, archive) != ArchiveResult::Valid)
            continue;
        AddRecord(PcDatabaseRecord{reader.FingerprintOf(archive), description, name});
        ++added;
    }
    if (added == 0)
        return;
    // Written now, whatever the change that found them goes on to do.
    reread_ = true;
    if (WriteIndex())
        ShowMessage(Format(kUnlistedText, added));
}

// Drops a change made in memory whose index write failed, by taking the records from the file
// again.
void PcDatabase::RestoreFromDisk() {
    bool readable = true;
    ApplyIndexBytes(ReadIndexFile(IndexPath(), readable), readable);
    reread_ = true;
}

// Copies the index instead of moving it, so the original stays in place until the new one replaces
// it. With no index file there is nothing to lose, and the result is true.
bool PcDatabase::KeepDamagedIndex() {
    const fs::path path = IndexPath();
    std::error_code ec;
    if (!fs::exists(path, ec))
        return true;
    fs::path kept;
    // Tries the suffixes ".damaged", ".damaged1", ".damaged2" and so on until one is free, so
    // earlier copies are kept.
    for (int n = 0;; ++n) {
        kept = path;
        kept += kDamagedSuffix + (n ? std::to_string(n) : std::string());
        if (!fs::exists(kept, ec))
            break;
    }
    if (!fs::copy_file(path, kept, ec))
        return false;
    ShowMessage(Format(kDamagedIndexText, kept.filename().c_str(), int(records_.size())));
    return true;
}

bool PcDatabase::Save() {
    FolderLock lock(folder_);
    if (!lock.Held())
        return false;
    bool readable = true;
    const std::optional<std::string> bytes = ReadIndexFile(IndexPath(), readable);
    if (!readable || StampOf(bytes) != diskStamp_)
        return false;
    working_.reset();
    return WriteIndex();
}

bool PcDatabase::WriteIndex() {
    if (indexDamaged_) {
        // Without the copy the records after the damage would be gone for good.
        if (!KeepDamagedIndex())
            return false;
        indexDamaged_ = false;
    }
    std::string encoded = working_ ? std::string() : EncodeIndex(name_, records_, nameWide_);
    const std::string& bytes = working_ ? *working_ : encoded;
    if (!WriteFileAtomically(IndexPath(), bytes))
        return false;
    diskStamp_ = StampOf(bytes);
    if (!working_)
        countOffset_ = EncodeIndex(name_, {}, nameWide_).size() - sizeof(int32_t);
    working_.reset();
    folderStamp_ = StampFolder();
    return true;
}

void PcDatabase::AddRecord(PcDatabaseRecord record) {
    records_.push_back(std::move(record));
    if (working_ && !AppendToIndex(*working_, countOffset_, records_.back()))
        working_.reset();
}

// Gives an empty path for a damaged name, so a record holding "../x.zip" never leads outside the
// folder. Callers must not open or remove an empty path.
fs::path PcDatabase::ArchivePath(std::string_view fileName) const {
    if (IsDamagedName(fileName))
        return {};
    return folder_ / std::string(fileName);
}

bool PcDatabase::IsDamagedName(std::string_view fileName) { return !IsPlainArchiveName(fileName); }

// Groups copies of the records by title id, then sorts the games and the saves within each by
// name, ignoring case. Records with titles 1, 2, 1 give two games holding two saves and one.
std::vector<PcDbGame> PcDatabase::Games() const {
    std::vector<PcDbGame> games;
    std::unordered_map<uint32_t, size_t> gameOf; // title id -> its place in `games`
    for (const PcDatabaseRecord& r : records_) {
        // Stores a position and not a pointer, since `games` may move its elements as it grows.
        // The name of a game is that of its first record.
        const auto [at, added] = gameOf.try_emplace(r.description.titleId, games.size());
        if (added)
            games.push_back(PcDbGame{r.description.titleId, r.description.gameName, {}});
        games[at->second].saves.push_back(r);
    }
    // Stable, as the tree's sort keeps equal labels in the order they were added.
    std::stable_sort(games.begin(), games.end(),
                     [](const PcDbGame& a, const PcDbGame& b) { return CompareNoCase(a.name, b.name) < 0; });
    for (PcDbGame& g : games)
        std::stable_sort(g.saves.begin(), g.saves.end(), [](const PcDatabaseRecord& a, const PcDatabaseRecord& b) {
            return CompareNoCase(a.description.saveName, b.description.saveName) < 0;
        });
    return games;
}

// The pointer leads into records_ and is good only until records are added, erased or read again.
const PcDatabaseRecord* PcDatabase::Find(std::string_view fileName) const {
    for (const auto& r : records_)
        if (EqualsNoCase(r.fileName, fileName))
            return &r;
    return nullptr;
}

PcDatabaseRecord* PcDatabase::FindRecord(std::string_view fileName) {
    return const_cast<PcDatabaseRecord*>(std::as_const(*this).Find(fileName));
}

bool PcDatabase::HasTitle(uint32_t titleId) const {
    return std::any_of(records_.begin(), records_.end(),
                       [titleId](const auto& r) { return r.description.titleId == titleId; });
}

bool PcDatabase::HasChecksum(int32_t value) const {
    return std::any_of(records_.begin(), records_.end(), [value](const auto& r) { return r.checksum == value; });
}

bool PcDatabase::NameTaken(const std::string& fileName) const {
    // Windows file names ignore case; ours do not, so a record spelt differently still counts.
    return Find(fileName) != nullptr;
}

PcDbResult PcDatabase::Import(const std::string& path, std::string* fileName) {
    // A file that is no save is refused before the folder is touched.
    const std::optional<Inspected> inspected = Inspect(path);
    if (!inspected)
        return PcDbResult::NotValidSave;
    if (batchLock_)
        return ImportOne(path, *inspected, fileName);
    if (!BeginImports())
        return PcDbResult::WriteFailed;
    const PcDbResult result = ImportOne(path, *inspected, fileName);
    const PcDbResult ended = EndImports();
    return result == PcDbResult::Done ? ended : result;
}

std::optional<PcDatabase::Inspected> PcDatabase::Inspect(const std::string& path) {
    Inspected found;
    SaveArchive reader;
    ArchiveReader source;
    if (reader.ReadInfo(path, found.description, source) != ArchiveResult::Valid)
        return std::nullopt;
    // The repack copies every counted entry's data as it is, so the source's fingerprint is the
    // stored archive's: a duplicate can be refused before anything is written or flushed.
    found.checksum = reader.FingerprintOf(source);
    return found;
}

bool PcDatabase::BeginImports() {
    if (batchLock_)
        return true;
    auto lock = std::make_unique<FolderLock>(folder_);
    if (!lock->Held())
        return false;
    batchLock_ = std::move(lock);
    batchAdded_.clear();
    PullIndex();
    return true;
}

PcDbResult PcDatabase::EndImports() {
    if (!batchLock_)
        return PcDbResult::Done;
    PcDbResult result = PcDbResult::Done;
    if (!batchAdded_.empty() && !WriteIndex()) {
        // Nothing may stay that the index does not list.
        for (const std::string& name : batchAdded_)
            RemoveFile((folder_ / name).string());
        RestoreFromDisk();
        result = PcDbResult::WriteFailed;
    }
    batchAdded_.clear();
    working_.reset();
    batchLock_.reset();
    return result;
}

PcDbResult PcDatabase::ImportOne(const std::string& path, const Inspected& inspected, std::string* fileName) {
    const SaveDescription& description = inspected.description;
    const int32_t checksum = inspected.checksum;
    if (HasChecksum(checksum))
        return PcDbResult::SaveExists;

    // The archive is written in full under a partial name and only then given its own name, so
    // a killed or failed import leaves no archive the index does not list (the partial goes
    // with the next change of the folder).
    const fs::path partial =
        CreateSiblingTempFile(folder_ / BuildArchiveFileName(description.gameName, description.saveName, 0));
    auto fail = [&](PcDbResult result) {
        if (!partial.empty())
            RemoveFile(partial.string());
        return result;
    };
    // Flushed once, in the repack; the folder is flushed with the index.
    if (partial.empty() ||
        SaveArchive().RepackKeepingDescription(path, partial.string(), ArchiveCommit::Partial) != ArchiveResult::Valid)
        return fail(PcDbResult::WriteFailed);

    std::string chosen;
    for (int n = 0; n < kCandidateCount && chosen.empty(); ++n) {
        std::string candidate = BuildArchiveFileName(description.gameName, description.saveName, n);
        if (NameTaken(candidate))
            continue;
        const int error = MoveNoReplace(partial, folder_ / candidate);
        if (error == 0)
            chosen = std::move(candidate);
        else if (error != EEXIST)
            break;
    }
    if (chosen.empty())
        return fail(PcDbResult::WriteFailed);

    AddRecord(PcDatabaseRecord{checksum, description, chosen});
    batchAdded_.push_back(chosen);
    if (fileName)
        *fileName = chosen;
    return PcDbResult::Done;
}

// Copies an archive out of the folder using the records in memory; it takes no folder lock and
// does not read the index again. An archive that has gone from the folder meanwhile ends in
// CopyFailed.
PcDbResult PcDatabase::Export(std::string_view fileName, const fs::path& target,
                              const std::function<void(const fs::path&)>& partial) {
    const PcDatabaseRecord* record = Find(fileName);
    if (!record)
        return PcDbResult::NotFound;
    if (IsDamagedName(record->fileName))
        return PcDbResult::Damaged;
    // Written beside the target and renamed over it, so an existing file is replaced whole or
    // not at all.
    const fs::path temp = CreateSiblingTempFile(target);
    // Tells the caller which temporary file is in use while the copy runs; the empty path at the
    // end says that it has been renamed or removed.
    if (partial)
        partial(temp);
    std::error_code ec;
    // The temporary file already exists, so the copy has to be allowed to overwrite it. The order
    // matters: the target is replaced only after a complete copy.
    const bool ok = !temp.empty() &&
                    fs::copy_file(ArchivePath(record->fileName), temp, fs::copy_options::overwrite_existing, ec) &&
                    CommitFileAtomically(temp, target);
    if (!ok && !temp.empty())
        fs::remove(temp, ec);
    if (partial)
        partial({});
    return ok ? PcDbResult::Done : PcDbResult::CopyFailed;
}

PcDbResult PcDatabase::DeleteSave(std::string_view fileName) {
    FolderLock lock(folder_);
    if (!lock.Held())
        return PcDbResult::WriteFailed;
    PullIndex();
    working_.reset(); // not an append: the index is encoded whole
    auto it = std::find_if(records_.begin(), records_.end(),
                           [&](const auto& r) { return EqualsNoCase(r.fileName, fileName); });
    if (it == records_.end())
        return PcDbResult::NotFound; // another program removed it meanwhile
    const PcDatabaseRecord removed = *it;
    const size_t place = size_t(it - records_.begin());
    RecordsWillMove(KeepAs::None);
    records_.erase(it);
    // The index first: a file the index still lists must still be there. Then the archive
    // goes into the trash with its record rather than away.
    if (!WriteIndex()) {
        RestoreFromDisk();
        return PcDbResult::WriteFailed;
    }
    RemoveUnnamedArchive(removed, place);
    return PcDbResult::Done;
}

void PcDatabase::RemoveUnnamedArchive(const PcDatabaseRecord& record, size_t place, uint64_t group) {
    if (IsDamagedName(record.fileName))
        return;
    // Two records may name one file (an index another program wrote): it stays while one does,
    // and the trash keeps a copy with the record.
    const bool named = Find(record.fileName) != nullptr;
    if (!KeepRecord(record, RemovedKind::DbSaveDeleted, !named, place, group) && !named)
        RemoveFile(ArchivePath(record.fileName).string());
}

PcDbResult PcDatabase::DeleteGame(uint32_t titleId) {
    FolderLock lock(folder_);
    if (!lock.Held())
        return PcDbResult::WriteFailed;
    PullIndex();
    working_.reset(); // not an append: the index is encoded whole
    std::vector<PcDatabaseRecord> removed;
    std::vector<size_t> places; // each in the index as it is once the ones before it are back
    for (size_t i = 0; i < records_.size(); ++i)
        if (records_[i].description.titleId == titleId) {
            removed.push_back(records_[i]);
            places.push_back(i);
        }
    RecordsWillMove(KeepAs::None);
    std::erase_if(records_, [&](const PcDatabaseRecord& r) { return r.description.titleId == titleId; });
    if (!WriteIndex()) {
        RestoreFromDisk();
        return PcDbResult::WriteFailed;
    }
    // The game's saves go into the trash together, and come back together.
    const uint64_t group = trash_.NewGroup();
    for (size_t i = 0; i < removed.size(); ++i)
        RemoveUnnamedArchive(removed[i], places[i], group);
    return PcDbResult::Done;
}

PcDbResult PcDatabase::Rename(const std::string& name) {
    FolderLock lock(folder_);
    if (!lock.Held())
        return PcDbResult::WriteFailed;
    PullIndex();
    working_.reset(); // not an append: the index is encoded whole
    const std::string old = name_;
    RemovedItem kept;
    kept.kind = RemovedKind::DbRenamed;
    kept.place = folder_.string();
    kept.saveName = kept.oldName = old;
    if (keepNames_ && !trash_.Add(kept))
        return PcDbResult::WriteFailed;
    name_ = name;
    if (!WriteIndex()) {
        name_ = old;
        if (keepNames_)
            trash_.Remove(kept.id);
        return PcDbResult::WriteFailed;
    }
    return PcDbResult::Done;
}

PcDbResult PcDatabase::Describe(std::string_view fileName, const std::string& saveName,
                                const std::optional<std::string>& comments) {
    FolderLock lock(folder_);
    if (!lock.Held())
        return PcDbResult::WriteFailed;
    PullIndex();
    working_.reset(); // not an append: the index is encoded whole
    PcDatabaseRecord* record = FindRecord(fileName);
    if (!record)
        return PcDbResult::NotFound; // removed by another program meanwhile
    // The repack writes beside the archive and replaces it only when complete; a failed one
    // leaves the archive untouched and no temporary file behind. A damaged record has no
    // archive we may open.
    const fs::path archive = ArchivePath(record->fileName);
    // The archive and record as they are go into the trash first: a rename is undone from there.
    if (!archive.empty() && !KeepRecord(*record, RemovedKind::DbSaveRenamed, false, size_t(record - records_.data())))
        return PcDbResult::WriteFailed;
    SaveDescription rewrittenDescription = record->description;
    rewrittenDescription.saveName = saveName;
    if (comments)
        rewrittenDescription.comments = *comments;
    const bool rewritten =
        !archive.empty() && SaveArchive().Repack(archive.string(), archive.string(), rewrittenDescription,
                                                 kRepackOptionsRewrite) == ArchiveResult::Valid;
    record->description.saveName = saveName;
    if (comments)
        record->description.comments = *comments;
    if (!WriteIndex()) {
        RestoreFromDisk();
        return PcDbResult::WriteFailed;
    }
    return rewritten ? PcDbResult::Done : PcDbResult::NotRewritten;
}

std::string PcDatabase::TipText() const {
    // The game count is the number of different title ids, so two saves of one title count as one
    // game.
    return DatabaseTipText(name_, int(Games().size()), int(records_.size()));
}

std::string PcDatabase::SaveTipText(std::string_view fileName) const {
    const PcDatabaseRecord* record = Find(fileName);
    // An unknown file name gives an empty text.
    return record ? RecordTipText(record->description, record->fileName) : std::string();
}

bool OpenDatabaseFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    fs::create_directories(folder, ec);
    // Judged by the result and not by the error code: a folder that another program created in
    // between is fine, while a plain file of that name fails.
    if (!fs::is_directory(folder, ec)) {
        ShowMessage(StringId::CannotOpenDatabase);
        return false;
    }
    return true;
}
