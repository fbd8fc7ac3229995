/*
 * Maps slash-separated store paths to entries of a FATX volume and carries out file and folder
 * operations on them. An operation first resolves its path, with Find for something that must
 * exist or with Parent for a name about to be made, and this mounts the volume when needed. It
 * then works on the entry found; entries are not kept between calls, so the path is walked anew
 * each time. On a memory unit the UDATA level exists in the paths alone and stands for the card's
 * root. Missing means that a name is not there, Failed that something was refused or went wrong,
 * and the reason is left in lastError_.
 */
#include "savestore/FatxSaveStore.h"

#include <cstring>

#include "base/AsciiCase.h"
#include "savestore/SaveFolders.h"

namespace {

// An empty path gives no parts. "UDATA/a" gives two, and a trailing slash adds an empty one: "a/"
// gives "a" and "".
std::vector<std::string> Parts(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size() && !path.empty()) {
        const size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

} // namespace

// Borrows the volume, which must outlive this store.
FatxSaveStore::FatxSaveStore(FatXFilesystem& volume, std::string describe)
    : volume_(volume), describe_(std::move(describe)) {}

// Takes ownership of the volume, which may not be null since it is dereferenced here. Members are
// set up in the order of their declaration, so `owned_` has to be declared before `volume_`.
FatxSaveStore::FatxSaveStore(std::unique_ptr<FatXFilesystem> volume, std::string describe)
    : owned_(std::move(volume)), volume_(*owned_), describe_(std::move(describe)) {}

// Lets a caller record the reason and return in one statement. Success does not clear the text, so
// it means something only after a result other than Ok.
StoreResult FatxSaveStore::Fail(const std::string& text) {
    lastError_ = text;
    return StoreResult::Failed;
}

bool FatxSaveStore::Mounted() {
    // A mounted volume is not mounted again, while a failed mount is tried anew by the next
    // operation.
    if (volume_.IsMounted() || volume_.Mount() == FatXMount::Mounted)
        return true;
    lastError_ = "the volume cannot be read";
    return false;
}

StoreResult FatxSaveStore::Find(const std::string& path, Place& place) {
    place = Place{};
    // The empty path skips the name check because it stands for the store's root.
    if (!path.empty() && !IsPlainStorePath(path))
        return Fail("a name that is not a plain file name");
    if (!Mounted())
        return StoreResult::Failed;
    std::vector<std::string> parts = Parts(path);
    // On a memory unit "" is StoreRoot, "UDATA" is VolumeRoot and "UDATA/x" is the entry x in the
    // card's root. On other volumes UDATA is looked up like any other folder.
    if (volume_.Dialect() == FatXDialect::MemoryUnit) {
        // The card's root is the titles' folder.
        if (parts.empty()) {
            place.kind = Place::Kind::StoreRoot;
            return StoreResult::Ok;
        }
        if (!EqualsNoCase(parts.front(), kUdataFolder)) {
            lastError_ = "no such file or folder";
            return StoreResult::Missing;
        }
        // The card has no such folder, so the part is dropped before the walk.
        parts.erase(parts.begin());
    }
    place.kind = Place::Kind::VolumeRoot;
    // `place` is both the result and the folder searched next: each entry found becomes the parent
    // of the following part. The last part may be a file, but those before it must be folders.
    for (size_t i = 0; i < parts.size(); ++i) {
        FatXEntry found;
        if (!volume_.FindEntry(Directory(place), &found, parts[i], FatXFilesystem::AnyEntry) ||
            (i + 1 < parts.size() && !FatXFilesystem::IsDirectory(&found))) {
            // A search also comes up empty when the folder could not be read to its end. Reporting
            // that as Missing would tell the caller that a save is gone when it may still be
            // there.
            if (volume_.LastWalkFailed())
                return Fail("the folder cannot be read whole");
            lastError_ = "no such file or folder";
            return StoreResult::Missing;
        }
        place.kind = Place::Kind::Entry;
        place.entry = found;
    }
    return StoreResult::Ok;
}

// Splits off the last name and resolves what comes before it. The name itself is not looked up, so
// it need not exist: "UDATA/a/b" gives the place of "UDATA/a" and the name "b".
StoreResult FatxSaveStore::Parent(const std::string& path, Place& parent, std::string& name) {
    if (!IsPlainStorePath(path))
        return Fail("a name that is not a plain file name");
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > FatXFilesystem::kMaxNameLength)
        return Fail("a name longer than 42 bytes");
    const StoreResult found =
        Find(slash == std::string::npos ? std::string() : path.substr(0, slash), parent);
    if (found != StoreResult::Ok)
        return found;
    // Reached for a memory unit path without a slash, UDATA itself included, so that name can be
    // neither made, written nor renamed.
    if (parent.kind == Place::Kind::StoreRoot)
        return Fail("a memory unit holds only UDATA at its root");
    // Find accepts a file as the last part, so the parent has yet to be checked for being a
    // folder.
    if (parent.kind == Place::Kind::Entry && !FatXFilesystem::IsDirectory(&parent.entry)) {
        lastError_ = "no such folder";
        return StoreResult::Missing;
    }
    return StoreResult::Ok;
}

StoreResult FatxSaveStore::List(const std::string& folder, std::vector<StoreEntry>& entries) {
    entries.clear();
    Place place;
    if (const StoreResult r = Find(folder, place); r != StoreResult::Ok)
        return r;
    if (place.kind == Place::Kind::StoreRoot) {
        // This entry is made up, as the card stores none, and is listed even when the card is
        // empty.
        entries.push_back({kUdataFolder, true, 0});
        return StoreResult::Ok;
    }
    if (place.kind == Place::Kind::Entry && !FatXFilesystem::IsDirectory(&place.entry)) {
        lastError_ = "not a folder";
        return StoreResult::Missing;
    }
    FatXEntry e;
    const FatXEntry* directory = Directory(place);
    // `e` is also the cursor: NextEntry starts from it and overwrites it, so what is needed must
    // be copied out before the step.
    for (int more = directory ? volume_.FirstEntryIn(directory, &e) : volume_.FirstRootEntry(&e); more;
         more = volume_.NextEntry(&e, &e)) {
        const bool isFolder = FatXFilesystem::IsDirectory(&e);
        entries.push_back(
            {FatXFilesystem::GetEntryName(&e), isFolder, isFolder ? 0 : FatXFilesystem::GetFileSize(&e)});
    }
    // The loop ends the same way after the last entry and after a read error. A partial list is
    // emptied so that it cannot pass for the whole folder.
    if (volume_.LastWalkFailed()) {
        entries.clear();
        return Fail("the folder cannot be read whole");
    }
    return StoreResult::Ok;
}

StoreResult FatxSaveStore::Read(const std::string& file, std::string& bytes, uint64_t maxBytes) {
    bytes.clear();
    Place place;
    if (const StoreResult r = Find(file, place); r != StoreResult::Ok)
        return r;
    if (place.kind != Place::Kind::Entry || FatXFilesystem::IsDirectory(&place.entry))
        return Fail("not a file");
    const uint32_t size = FatXFilesystem::GetFileSize(&place.entry);
    // Checked before the buffer is sized, so a large or damaged size field does not cause a large
    // allocation. A file of exactly `maxBytes` is accepted.
    if (size > maxBytes)
        return Fail("the file is larger than expected");
    bytes.resize(size);
    // An empty file succeeds without a read. After a failed read the buffer is emptied, so no
    // half-filled content is left with the caller.
    if (size != 0 && !volume_.ReadFile(&place.entry, reinterpret_cast<uint8_t*>(bytes.data()))) {
        bytes.clear();
        return Fail("the file cannot be read");
    }
    return StoreResult::Ok;
}

StoreResult FatxSaveStore::Write(const std::string& file, std::string_view bytes) {
    Place parent;
    std::string name;
    if (const StoreResult r = Parent(file, parent, name); r != StoreResult::Ok)
        return r;
    // The size is narrowed to 32 bits for CreateFile below; a longer input would be cut short
    // without this check.
    if (bytes.size() > UINT32_MAX)
        return Fail("the file is larger than a FATX file can be");
    FatXEntry old;
    const bool replacing = volume_.FindEntry(Directory(parent), &old, name, FatXFilesystem::AnyEntry);
    if (replacing && FatXFilesystem::IsDirectory(&old))
        return Fail("a folder has that name");
    // Deleting the old file and creating the new one form one batch. A failed delete skips the
    // create, yet EndBatch still runs to close the batch, told by 1 or 0 whether both steps
    // worked. Its own result decides what is returned.
    volume_.BeginBatch();
    bool ok = !replacing || volume_.DeleteFile(&old) != 0;
    FatXEntry created;
    ok =
        ok && volume_.CreateFile(Directory(parent), &created, name,
                                 reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())) != 0;
    if (!volume_.EndBatch(ok ? 1 : 0))
        return Fail(volume_.RootFolderFull() ? "the card's root folder is full"
                                             : "the file cannot be written");
    return StoreResult::Ok;
}

StoreResult FatxSaveStore::Rename(const std::string& path, const std::string& newName) {
    if (!IsPlainStoreName(newName) || newName.size() > FatXFilesystem::kMaxNameLength)
        return Fail("a name that is not a plain file name of at most 42 bytes");
    Place parent, place;
    std::string name;
    // Both lookups are needed: Parent gives the folder in which the new name could clash, Find the
    // entry to change.
    if (const StoreResult r = Parent(path, parent, name); r != StoreResult::Ok)
        return r;
    if (const StoreResult r = Find(path, place); r != StoreResult::Ok)
        return r;
    FatXEntry taken;
    // A change of case alone renames the entry itself.
    if (!EqualsNoCase(name, newName) &&
        volume_.FindEntry(Directory(parent), &taken, newName, FatXFilesystem::AnyEntry))
        return Fail("the new name is taken");
    FatXEntry& entry = place.entry;
    // The whole field is filled first so that no tail of a longer old name stays behind. Renaming
    // "Halo3" to "Halo" leaves four letters followed by 0xFF bytes, with the length kept in its
    // own field. The length check at the top keeps the copy within the name limit.
    std::memset(entry.name, 0xFF, sizeof entry.name);
    std::memcpy(entry.name, newName.data(), newName.size());
    entry.nameLength = uint8_t(newName.size());
    return volume_.WriteEntry(&entry) ? StoreResult::Ok : Fail("the entry cannot be written");
}

StoreResult FatxSaveStore::DeleteFile(const std::string& file) {
    Place place;
    if (const StoreResult r = Find(file, place); r != StoreResult::Ok)
        return r;
    // The two roots have no entry behind them, so the kind is tested before the entry is looked
    // at.
    if (place.kind != Place::Kind::Entry || FatXFilesystem::IsDirectory(&place.entry))
        return Fail("not a file");
    return volume_.DeleteFile(&place.entry) ? StoreResult::Ok : Fail("the file cannot be deleted");
}

StoreResult FatxSaveStore::MakeFolder(const std::string& folder) {
    Place parent;
    std::string name;
    if (const StoreResult r = Parent(folder, parent, name); r != StoreResult::Ok)
        return r;
    FatXEntry present;
    // A file or a folder of that name is refused alike; a folder already there does not count as
    // success.
    if (volume_.FindEntry(Directory(parent), &present, name, FatXFilesystem::AnyEntry))
        return Fail("the name is taken");
    FatXEntry created;
    if (!volume_.CreateDirectory(Directory(parent), &created, name))
        return Fail(volume_.RootFolderFull() ? "the card's root folder is full"
                                             : "the folder cannot be made");
    return StoreResult::Ok;
}

StoreResult FatxSaveStore::RemoveFolder(const std::string& folder) {
    Place place;
    if (const StoreResult r = Find(folder, place); r != StoreResult::Ok)
        return r;
    if (place.kind != Place::Kind::Entry || !FatXFilesystem::IsDirectory(&place.entry))
        return Fail("not a folder that can be removed");
    FatXEntry inside;
    // Only an empty folder is removed, so its contents have to be deleted beforehand.
    if (volume_.FirstEntryIn(&place.entry, &inside))
        return Fail("the folder is not empty");
    // No first entry can also mean that the folder was unreadable. This must be ruled out before
    // the delete, or entries that were never seen would lose their folder.
    if (volume_.LastWalkFailed())
        return Fail("the folder cannot be read whole");
    return volume_.DeleteDirectory(&place.entry) ? StoreResult::Ok : Fail("the folder cannot be removed");
}

std::optional<uint64_t> FatxSaveStore::FreeBytes() {
    // No value means that the volume could not be mounted, which a 0 would make look like a full
    // card.
    if (!Mounted())
        return std::nullopt;
    // Widened before multiplying, since the product can pass 32 bits: 300000 clusters of 16384
    // bytes are 4915200000 bytes.
    return uint64_t(volume_.GetFreeClusterCount()) * volume_.GetClusterBytes();
}
