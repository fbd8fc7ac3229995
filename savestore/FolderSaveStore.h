#pragma once
// A folder on this machine that holds UDATA, as saves copied off a console by FTP lie on a PC.
// Writes go straight to the files (the save-level writes build a new copy beside the old one
// first, see SaveFolders.h); every written file is flushed to the disk before the call returns.

#include <string>

#include "savestore/SaveStore.h"

class FolderSaveStore : public SaveStore {
public:
    explicit FolderSaveStore(std::string root);

    std::string Describe() const override { return root_; }
    StoreResult List(const std::string& folder, std::vector<StoreEntry>& entries) override;
    StoreResult Read(const std::string& file, std::string& bytes, uint64_t maxBytes) override;
    StoreResult Write(const std::string& file, std::string_view bytes) override;
    StoreResult Rename(const std::string& path, const std::string& newName) override;
    StoreResult DeleteFile(const std::string& file) override;
    StoreResult MakeFolder(const std::string& folder) override;
    StoreResult RemoveFolder(const std::string& folder) override;
    std::optional<uint64_t> FreeBytes() override;
    std::string LastError() const override { return lastError_; }

private:
    // The local path of a store path, when it is plain.
    std::optional<std::string> Local(const std::string& path);
    StoreResult Fail(const std::string& what, int code);

    std::string root_;
    std::string lastError_;
};
