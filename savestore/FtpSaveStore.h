#pragma once
// The drive of a console's FTP server (the folder that holds UDATA) as a save store.

#include <memory>

#include "ftp/FtpClient.h"
#include "savestore/SaveStore.h"

class FtpSaveStore : public SaveStore {
public:
    explicit FtpSaveStore(std::unique_ptr<FtpClient> client);

    std::string Describe() const override { return client_->Address().Describe(); }
    StoreResult List(const std::string& folder, std::vector<StoreEntry>& entries) override;
    StoreResult Read(const std::string& file, std::string& bytes, uint64_t maxBytes) override;
    StoreResult Write(const std::string& file, std::string_view bytes) override;
    StoreResult Rename(const std::string& path, const std::string& newName) override;
    StoreResult DeleteFile(const std::string& file) override;
    StoreResult MakeFolder(const std::string& folder) override;
    StoreResult RemoveFolder(const std::string& folder) override;
    std::optional<uint64_t> FreeBytes() override { return std::nullopt; }
    std::string LastError() const override;

    FtpClient& Client() { return *client_; }

private:
    StoreResult Done(FtpOutcome outcome);

    std::unique_ptr<FtpClient> client_;
    bool takenName_ = false; // the last failure was a rename onto a taken name
};
