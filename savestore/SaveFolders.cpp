/*
 * Replaces, deletes, reads and repairs saves and title files using nothing but the SaveStore
 * interface. The public writes and deletes check their names, open a batch through Batched and
 * hand over to Replace or Remove. Both of these first run FinishCutWritesIn on the folder, so that
 * the "~" and "~~" names they need are free. Replace then has a callback build and check the new
 * copy before SwitchInto touches the old one. All state lies in the entry names on the store, so a
 * later run can tell from a listing alone how far an earlier one got.
 */
#include "savestore/SaveFolders.h"

#include <functional>
#include <map>
#include <set>

namespace {

constexpr const char* kNew = "~";
// Starts with kNew as well, so a test for kNew alone also matches entries that were set aside.
constexpr const char* kOld = "~~";

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

bool StartsWith(const std::string& text, const std::string& start) {
    // A text shorter than `start` compares unequal, so "~" does not count as starting with "~~".
    return text.compare(0, start.size(), start) == 0;
}

bool Has(const std::vector<StoreEntry>& entries, const std::string& name) {
    for (const StoreEntry& e : entries)
        if (e.name == name)
            return true;
    return false;
}

// Removes a folder or a file, whichever `path` is.
StoreResult RemoveEntry(SaveStore& store, const std::string& path, bool folder) {
    // RemoveTree calls back here for each entry, and the two together walk the whole tree. A
    // folder that is already gone gives Ok, while for a file the store's own answer comes back.
    return folder ? RemoveTree(store, path) : store.DeleteFile(path);
}

// The sizes of every file below `folder`, by listing it (and its folders) again.
StoreResult ListedSizes(SaveStore& store, const std::string& folder, const std::string& prefix,
                        std::map<std::string, uint64_t>& sizes) {
    std::vector<StoreEntry> entries;
    if (const StoreResult r = store.List(folder, entries); r != StoreResult::Ok)
        return r;
    for (const StoreEntry& e : entries) {
        // Keys are relative to the first folder: "b" inside "a" is stored as "a/b". Empty folders
        // leave no key.
        if (!e.folder)
            sizes[prefix + e.name] = e.size;
        else if (const StoreResult r = ListedSizes(store, Join(folder, e.name), prefix + e.name + "/", sizes);
                 r != StoreResult::Ok)
            return r;
    }
    return StoreResult::Ok;
}

// Writes `files` into the new folder `fresh` and checks each one's size by listing again.
StoreResult BuildFolder(SaveStore& store, const std::string& fresh, const std::vector<StoreFile>& files) {
    if (const StoreResult r = store.MakeFolder(fresh); r != StoreResult::Ok)
        return r;
    std::set<std::string> made;
    std::map<std::string, uint64_t> expected;
    for (const StoreFile& file : files) {
        if (!IsPlainStorePath(file.name))
            return StoreResult::Failed;
        // Makes each folder on the way to the file, outermost first: "a/b/c" asks for "a", then
        // "a/b". A following "a/d" makes nothing, because `made` already holds "a", and making a
        // folder twice could fail.
        for (size_t slash = file.name.find('/'); slash != std::string::npos;
             slash = file.name.find('/', slash + 1)) {
            const std::string sub = file.name.substr(0, slash);
            if (made.insert(sub).second)
                if (const StoreResult r = store.MakeFolder(Join(fresh, sub)); r != StoreResult::Ok)
                    return r;
        }
        if (const StoreResult r = store.Write(Join(fresh, file.name), file.bytes); r != StoreResult::Ok)
            return r;
        expected[file.name] = file.bytes.size();
    }
    std::map<std::string, uint64_t> listed;
    if (const StoreResult r = ListedSizes(store, fresh, "", listed); r != StoreResult::Ok)
        return r;
    // Comparing whole maps catches a file that is absent, one too many or of another size.
    // Contents are not read back.
    return listed == expected ? StoreResult::Ok : StoreResult::Failed;
}

// Steps 2 to 4 over the checked new copy "~name" in `folder`.
StoreResult SwitchInto(SaveStore& store, const std::string& folder, const std::string& name, bool folderKind,
                       bool oldExists) {
    const std::string target = Join(folder, name);
    if (oldExists)
        if (const StoreResult r = store.Rename(target, kOld + name); r != StoreResult::Ok)
            return r;
    // The target name is free now, as Rename demands, since the old entry was moved away above.
    if (const StoreResult r = store.Rename(Join(folder, kNew + name), name); r != StoreResult::Ok) {
        // The old one goes back, so that nothing waits for the next open.
        if (oldExists)
            (void)store.Rename(Join(folder, kOld + name), name);
        // Gives the error of the failed switch; the outcome of putting the old one back is
        // dropped.
        return r;
    }
    // The new copy already has its name here. Should the removal fail, the "~~" entry that stays
    // is dropped by the next FinishCutWritesIn.
    return oldExists ? RemoveEntry(store, Join(folder, kOld + name), folderKind) : StoreResult::Ok;
}

// Replaces the entry `name` of `folder` with what `build` writes under the new copy's path.
StoreResult Replace(SaveStore& store, const std::string& folder, const std::string& name, bool folderKind,
                    const std::function<StoreResult(const std::string& fresh)>& build) {
    std::vector<StoreEntry> entries;
    StoreResult listed = store.List(folder, entries);
    // A title's first save or file finds no folder yet, so it is made here; `entries` then stays
    // empty and nothing is set aside later.
    if (listed == StoreResult::Missing)
        listed = store.MakeFolder(folder);
    if (listed != StoreResult::Ok)
        return listed;
    // A leftover "~name" would get in the way of the new copy, and a leftover "~~name" in the way
    // of setting the old one aside.
    if (const StoreResult r = FinishCutWritesIn(store, folder, entries); r != StoreResult::Ok)
        return r;
    const std::string fresh = Join(folder, kNew + name);
    if (const StoreResult built = build(fresh); built != StoreResult::Ok) {
        (void)RemoveEntry(store, fresh, folderKind);
        return built;
    }
    // `entries` is looked at after the repair, which may just have brought `name` back from its
    // "~" copy.
    return SwitchInto(store, folder, name, folderKind, Has(entries, name));
}

// Sets `name` aside as "~~name", then removes it.
StoreResult Remove(SaveStore& store, const std::string& folder, const std::string& name) {
    std::vector<StoreEntry> entries;
    if (const StoreResult r = store.List(folder, entries); r != StoreResult::Ok)
        return r;
    if (const StoreResult r = FinishCutWritesIn(store, folder, entries); r != StoreResult::Ok)
        return r;
    bool folderKind = false;
    bool found = false;
    for (const StoreEntry& e : entries)
        if (e.name == name) {
            found = true;
            folderKind = e.folder;
        }
    if (!found)
        return StoreResult::Missing;
    // Emptying a folder takes many steps. Renaming it first means that a cut among them never
    // leaves a half-empty save under its real name.
    if (const StoreResult r = store.Rename(Join(folder, name), kOld + name); r != StoreResult::Ok)
        return r;
    return RemoveEntry(store, Join(folder, kOld + name), folderKind);
}

// `run` as one batch of the store's writes (a FATX volume writes each changed group once).
template <typename F> StoreResult Batched(SaveStore& store, F run) {
    // Calls may nest, as when WriteTitleFile runs WriteFileIn inside its own batch, so a store
    // that holds its writes must count the pairs.
    store.BeginBatch();
    const StoreResult result = run();
    const bool written = store.EndBatch(result == StoreResult::Ok);
    // An error from `run` is kept as it is; only an Ok turns into Failed when the held writes
    // could not be completed.
    return result == StoreResult::Ok && !written ? StoreResult::Failed : result;
}

} // namespace

// Works in two passes whose order matters. While "~~X" exists, "~X" may be the only new copy and
// must not be thrown away, so the "~~" entries are settled first. With "~~A" and "~A" listed, the
// first pass renames "~A" to "A" and removes "~~A"; the new listing shows just "A", and the second
// pass finds nothing to do.
StoreResult FinishCutWritesIn(SaveStore& store, const std::string& folder, std::vector<StoreEntry>& entries) {
    bool changed = false;
    for (const StoreEntry& e : std::vector<StoreEntry>(entries)) {
        if (!StartsWith(e.name, kOld))
            continue;
        const std::string name = e.name.substr(2);
        // The new copy was checked before the old one was set aside: it goes into place.
        if (!Has(entries, name) && Has(entries, kNew + name))
            if (const StoreResult r = store.Rename(Join(folder, kNew + name), name); r != StoreResult::Ok)
                return r;
        // Comes after the rename, so if that fails the old copy is still there for another try.
        if (const StoreResult r = RemoveEntry(store, Join(folder, e.name), e.folder); r != StoreResult::Ok)
            return r;
        changed = true;
    }
    // Without a fresh listing, the second pass would still see a "~X" that has just been renamed
    // into place.
    if (changed)
        if (const StoreResult r = store.List(folder, entries); r != StoreResult::Ok)
            return r;
    for (const StoreEntry& e : std::vector<StoreEntry>(entries)) {
        if (!StartsWith(e.name, kNew) || StartsWith(e.name, kOld))
            continue;
        if (const StoreResult r = RemoveEntry(store, Join(folder, e.name), e.folder); r != StoreResult::Ok)
            return r;
        changed = true;
    }
    return changed ? store.List(folder, entries) : StoreResult::Ok;
}

StoreResult FinishCutWrites(SaveStore& store) {
    return Batched(store, [&] {
        std::vector<StoreEntry> titles;
        StoreResult r = store.List(kUdataFolder, titles);
        if (r == StoreResult::Missing)
            return StoreResult::Ok;
        // UDATA goes first because titles can themselves be set aside by a delete; `titles` is
        // listed again when that changed, and the loop below walks the repaired list.
        if (r == StoreResult::Ok)
            r = FinishCutWritesIn(store, kUdataFolder, titles);
        for (const StoreEntry& title : titles) {
            if (r != StoreResult::Ok)
                break;
            if (!title.folder)
                continue;
            std::vector<StoreEntry> entries;
            const std::string folder = Join(kUdataFolder, title.name);
            r = store.List(folder, entries);
            if (r == StoreResult::Ok)
                r = FinishCutWritesIn(store, folder, entries);
        }
        return r;
    });
}

// The store's UDATA folder, made when it has none yet (a fresh console drive or folder).
static StoreResult MakeUdataFolder(SaveStore& store) {
    std::vector<StoreEntry> udata;
    const StoreResult r = store.List(kUdataFolder, udata);
    // Replace makes only the title's folder, one level, so UDATA has to exist before it. Results
    // other than Missing pass through unchanged.
    return r == StoreResult::Missing ? store.MakeFolder(kUdataFolder) : r;
}

StoreResult WriteSaveFolder(SaveStore& store, const std::string& title, const std::string& save,
                            const std::vector<StoreFile>& files) {
    // A single name is required here, since "a/b" would reach into a different folder.
    if (!IsPlainStoreName(title) || !IsPlainStoreName(save))
        return StoreResult::Failed;
    return Batched(store, [&] {
        if (const StoreResult r = MakeUdataFolder(store); r != StoreResult::Ok)
            return r;
        return Replace(store, Join(kUdataFolder, title), save, true,
                       [&](const std::string& fresh) { return BuildFolder(store, fresh, files); });
    });
}

StoreResult WriteTitleFile(SaveStore& store, const std::string& title, const StoreFile& file) {
    if (!IsPlainStoreName(title))
        return StoreResult::Failed;
    return Batched(store, [&] {
        if (const StoreResult r = MakeUdataFolder(store); r != StoreResult::Ok)
            return r;
        return WriteFileIn(store, Join(kUdataFolder, title), file);
    });
}

StoreResult WriteFileIn(SaveStore& store, const std::string& folder, const StoreFile& file) {
    if (!IsPlainStorePath(folder) || !IsPlainStoreName(file.name))
        return StoreResult::Failed;
    return Batched(store, [&] {
        return Replace(store, folder, file.name, false, [&](const std::string& fresh) {
            if (const StoreResult w = store.Write(fresh, file.bytes); w != StoreResult::Ok)
                return w;
            std::vector<StoreEntry> entries;
            if (const StoreResult l = store.List(folder, entries); l != StoreResult::Ok)
                return l;
            // The listing serves as the check: the new copy must appear under its "~" name with
            // the full size. Failed makes Replace remove it and leave the old file alone.
            for (const StoreEntry& e : entries)
                if (e.name == kNew + file.name)
                    return e.size == file.bytes.size() ? StoreResult::Ok : StoreResult::Failed;
            return StoreResult::Failed;
        });
    });
}

StoreResult DeleteSaveFolder(SaveStore& store, const std::string& title, const std::string& save) {
    if (!IsPlainStoreName(title) || !IsPlainStoreName(save))
        return StoreResult::Failed;
    return Batched(store, [&] { return Remove(store, Join(kUdataFolder, title), save); });
}

StoreResult DeleteTitleFolder(SaveStore& store, const std::string& title) {
    if (!IsPlainStoreName(title))
        return StoreResult::Failed;
    // The title is treated as an entry of UDATA: one rename to "UDATA/~~<title>" takes all its
    // saves out of sight before the slow removal starts.
    return Batched(store, [&] { return Remove(store, kUdataFolder, title); });
}

StoreResult ReadFolderFiles(SaveStore& store, const std::string& folder, std::vector<StoreFile>& files,
                            uint64_t maxBytes) {
    std::map<std::string, uint64_t> sizes;
    if (const StoreResult r = ListedSizes(store, folder, "", sizes); r != StoreResult::Ok)
        return r;
    files.clear();
    // The map hands the files over sorted by relative name. `maxBytes` limits each file, not their
    // sum, and a failed read leaves in `files` what was read before it.
    for (const auto& [name, size] : sizes) {
        StoreFile file{name, {}};
        if (const StoreResult r = store.Read(Join(folder, name), file.bytes, maxBytes); r != StoreResult::Ok)
            return r;
        files.push_back(std::move(file));
    }
    return StoreResult::Ok;
}

StoreResult RemoveTree(SaveStore& store, const std::string& path) {
    std::vector<StoreEntry> entries;
    const StoreResult listed = store.List(path, entries);
    if (listed == StoreResult::Missing)
        return StoreResult::Ok;
    if (listed != StoreResult::Ok)
        return listed;
    // Contents go before the folder, because RemoveFolder takes only an empty one. An entry that
    // has vanished since the listing counts as removed.
    for (const StoreEntry& e : entries)
        if (const StoreResult r = RemoveEntry(store, Join(path, e.name), e.folder);
            r != StoreResult::Ok && r != StoreResult::Missing)
            return r;
    return store.RemoveFolder(path);
}
