#pragma once
// Where a card's titles and saves live, file by file: folders and files below the folder that
// holds UDATA. A FATX volume is one such store; a folder tree holding UDATA is another, on a
// console's FTP server or on this machine. The card service works on this interface and never
// learns which store it has.
//
// Paths are relative to the store's root ("UDATA/4d530004/TitleMeta.xbx"), parts separated by
// "/", each a plain name (IsPlainStoreName); an operation on any other path fails without
// touching anything. Names are the console's bytes, as FATX holds them.
//
// Not thread-safe: one thread (the card worker) uses a store at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct StoreEntry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;  // a file's bytes
};

enum class StoreResult {
    Ok,
    Missing,  // no such file or folder
    Failed,   // the store could not do it (a cut connection, a full disk, a refusal)
};

class SaveStore {
public:
    virtual ~SaveStore() = default;

    // For messages: the console's address (never a password), the folder, the image.
    virtual std::string Describe() const = 0;
    virtual StoreResult List(const std::string& folder, std::vector<StoreEntry>& entries) = 0;
    // Fails (and gives nothing) for a file larger than `maxBytes`.
    virtual StoreResult Read(const std::string& file, std::string& bytes, uint64_t maxBytes) = 0;
    // A new file, or one that replaces the file of that name.
    virtual StoreResult Write(const std::string& file, std::string_view bytes) = 0;
    // Within its folder: `newName` is a name alone. The new name must be free.
    virtual StoreResult Rename(const std::string& path, const std::string& newName) = 0;
    virtual StoreResult DeleteFile(const std::string& file) = 0;
    virtual StoreResult MakeFolder(const std::string& folder) = 0;
    // An empty folder.
    virtual StoreResult RemoveFolder(const std::string& folder) = 0;
    // Free bytes, where the store knows them (an FTP server does not say).
    virtual std::optional<uint64_t> FreeBytes() = 0;
    // A fixed text about the last failure.
    virtual std::string LastError() const = 0;
    // A store that can hold its writes runs everything up to EndBatch as one write (a FATX
    // volume writes each changed 16 KB group once); EndBatch says whether the writing worked.
    // Nested pairs count; other stores write at once.
    virtual void BeginBatch() {}
    virtual bool EndBatch(bool ok) { return ok; }

protected:
    SaveStore() = default;
    SaveStore(const SaveStore&) = delete;
    SaveStore& operator=(const SaveStore&) = delete;
};

// A name that stays where it is put: not empty, not "." or "..", no "/" or "\", no ":" and no
// control character.
bool IsPlainStoreName(std::string_view name);
// Every part of `path` a plain name.
bool IsPlainStorePath(std::string_view path);
