/*
 * Passes store operations on to an FTP client and translates its outcomes. Results from the client
 * go through Done, which also clears takenName_, so that LastError speaks for the latest
 * operation. Only Rename does more: it lists the folder first and refuses a taken name itself, the
 * one failure whose text does not come from the client.
 */
#include "savestore/FtpSaveStore.h"

#include "base/AsciiCase.h"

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

StoreResult FtpSaveStore::Done(FtpOutcome outcome) {
    takenName_ = false;
    return From(outcome);
}

StoreResult FtpSaveStore::List(const std::string& folder, std::vector<StoreEntry>& entries) {
    entries.clear();
    std::vector<FtpEntry> listed;
    const StoreResult result = Done(client_->List(folder, listed));
    // Whatever the client listed is handed over even when the result is not Ok, so callers must
    // look at the result first.
    for (FtpEntry& e : listed)
        entries.push_back({std::move(e.name), e.folder, e.size});
    return result;
}

StoreResult FtpSaveStore::Read(const std::string& file, std::string& bytes, uint64_t maxBytes) {
    return Done(client_->Read(file, bytes, maxBytes));
}

StoreResult FtpSaveStore::Write(const std::string& file, std::string_view bytes) {
    return Done(client_->Write(file, bytes));
}

StoreResult FtpSaveStore::Rename(const std::string& path, const std::string& newName) {
    // Many servers let RNTO replace what has the new name: a save there would be lost.
    const size_t slash = path.rfind('/');
    // Without a slash the entry lies in the store's root, listed as "". In the loop below, slash +
    // 1 then wraps to 0 and substr gives the whole path.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::vector<FtpEntry> listed;
    if (const FtpOutcome outcome = client_->List(folder, listed); outcome != FtpOutcome::Ok)
        return Done(outcome);
    // Case is ignored, so "save1" blocks a rename to "SAVE1". The entry being renamed does not
    // count, which lets "Save" become "SAVE".
    for (const FtpEntry& e : listed)
        if (EqualsNoCase(e.name, newName) && !EqualsNoCase(e.name, path.substr(slash + 1))) {
            // Returns without Done, which would clear the flag again.
            takenName_ = true;
            return StoreResult::Failed;
        }
    return Done(client_->Rename(path, newName));
}

std::string FtpSaveStore::LastError() const {
    if (takenName_)
        return "the new name is taken";
    return client_->LastError();
}

StoreResult FtpSaveStore::DeleteFile(const std::string& file) {
    return Done(client_->Delete(file));
}

StoreResult FtpSaveStore::MakeFolder(const std::string& folder) {
    return Done(client_->MakeFolder(folder));
}

StoreResult FtpSaveStore::RemoveFolder(const std::string& folder) {
    return Done(client_->RemoveFolder(folder));
}
