#pragma once
// A FATX volume (a memory unit, an image, a hard disk's E:, a block device) as a save store.
// A memory unit keeps its titles at its root, which this store shows as UDATA (the only folder
// of its root); a hard disk's E: holds a UDATA folder of its own. Names are compared as the
// volume compares them (without regard to ASCII case), and are at most 42 bytes.
//
// Every operation is one FATX operation, which writes each changed 16 KB group once; between
// BeginBatch and EndBatch, the whole run is (SaveFolders brackets a save's write so).

#include <memory>

#include "fatx/FatXFilesystem.h"
#include "savestore/SaveStore.h"

class FatxSaveStore : public SaveStore {
public:
    // Over a volume someone else owns (the card service's); `describe` for messages.
    explicit FatxSaveStore(FatXFilesystem& volume, std::string describe = {});
    // Over a volume of its own.
    explicit FatxSaveStore(std::unique_ptr<FatXFilesystem> volume, std::string describe = {});

    std::string Describe() const override { return describe_; }
    StoreResult List(const std::string& folder, std::vector<StoreEntry>& entries) override;
    StoreResult Read(const std::string& file, std::string& bytes, uint64_t maxBytes) override;
    StoreResult Write(const std::string& file, std::string_view bytes) override;
    StoreResult Rename(const std::string& path, const std::string& newName) override;
    StoreResult DeleteFile(const std::string& file) override;
    StoreResult MakeFolder(const std::string& folder) override;
    StoreResult RemoveFolder(const std::string& folder) override;
    std::optional<uint64_t> FreeBytes() override;
    std::string LastError() const override { return lastError_; }
    void BeginBatch() override { volume_.BeginBatch(); }
    bool EndBatch(bool ok) override { return volume_.EndBatch(ok ? 1 : 0) != 0; }

    FatXFilesystem& Volume() { return volume_; }

private:
    // Where a path leads: a memory unit's store root holds UDATA alone, which is the volume's
    // root; a hard disk's store root is the volume's root.
    struct Place {
        enum class Kind { StoreRoot, VolumeRoot, Entry } kind = Kind::StoreRoot;
        FatXEntry entry{};
    };
    bool Mounted();
    // The entry `path` names; Missing when a part is not there, Failed for a path that is not plain.
    StoreResult Find(const std::string& path, Place& place);
    // The folder that holds the last part of `path`, and that part.
    StoreResult Parent(const std::string& path, Place& parent, std::string& name);
    StoreResult Fail(const std::string& text);
    static const FatXEntry* Directory(const Place& place) {
        return place.kind == Place::Kind::Entry ? &place.entry : nullptr;
    }

    std::unique_ptr<FatXFilesystem> owned_;
    FatXFilesystem& volume_;
    std::string describe_;
    std::string lastError_;
};
