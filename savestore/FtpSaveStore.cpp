#include "savestore/FtpSaveStore.h"

namespace {
StoreResult From(FtpOutcome outcome) {
    switch (outcome) {
    case FtpOutcome::Ok:
        return StoreResult::Ok;
    case FtpOutcome::Missing:
        return StoreResult::Missing;
    default:
        return StoreResult::Failed;
    }
}
} // namespace

FtpSaveStore::FtpSaveStore(std::unique_ptr<FtpClient> client) : client_(std::move(client)) {}

StoreResult FtpSaveStore::List(const std::string& folder, std::vector<StoreEntry>& entries) {
    entries.clear();
    std::vector<FtpEntry> listed;
    const StoreResult result = From(client_->List(folder, listed));
    for (FtpEntry& e : listed)
        entries.push_back({std::move(e.name), e.folder, e.size});
    return result;
}

StoreResult FtpSaveStore::Read(const std::string& file, std::string& bytes, uint64_t maxBytes) {
    return From(client_->Read(file, bytes, maxBytes));
}

StoreResult FtpSaveStore::Write(const std::string& file, std::string_view bytes) {
    return From(client_->Write(file, bytes));
}

StoreResult FtpSaveStore::Rename(const std::string& path, const std::string& newName) {
    return From(client_->Rename(path, newName));
}

StoreResult FtpSaveStore::DeleteFile(const std::string& file) {
    return From(client_->Delete(file));
}

StoreResult FtpSaveStore::MakeFolder(const std::string& folder) {
    return From(client_->MakeFolder(folder));
}

StoreResult FtpSaveStore::RemoveFolder(const std::string& folder) {
    return From(client_->RemoveFolder(folder));
}
