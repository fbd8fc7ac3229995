#pragma once
// The five request URLs of the online service, read from its configuration file at the first
// online operation of a run and kept for the rest of it.

#include <atomic>
#include <mutex>
#include <string>

class ServerUrlList {
public:
    // The process-wide list, shared by both online panes and the transfers.
    static ServerUrlList& Instance();

    ServerUrlList() = default;
    ServerUrlList(const ServerUrlList&) = delete;
    ServerUrlList& operator=(const ServerUrlList&) = delete;

    // Where the configuration file lives. Until it is set, the "ConfigUrl" user setting is used.
    void SetConfigUrl(const std::string& url);
    std::string GetConfigUrl() const;

    // True when the five URLs are available. After one successful load this returns at once;
    // a failed or partial load leaves what it read in place and the next call fetches again.
    bool Load();
    bool IsLoaded() const { return loaded_.load(std::memory_order_acquire) == 1; }
    // The configuration address changed: the next Load fetches the file again.
    void Forget();

    // Read only after Load returned true.
    std::string GetCompleteRecordUrl() const { return completeRecordUrl_; }
    std::string GetAddRecordUrl() const { return addRecordUrl_; }
    std::string GetRegisterUserUrl() const { return registerUserUrl_; }
    std::string GetSelectSavesUrl() const { return selectSavesUrl_; }
    std::string GetSaveUrl() const { return getSaveUrl_; }

private:
    bool Fetch(const std::string& configUrl);

    std::string completeRecordUrl_;
    std::string addRecordUrl_;
    std::string registerUserUrl_;
    std::string selectSavesUrl_;
    std::string getSaveUrl_;
    std::atomic<int> loaded_{0};
    std::mutex lock_;               // serialises loads
    mutable std::mutex configLock_; // guards configUrl_
    std::string configUrl_;
    bool configUrlSet_ = false;
};
