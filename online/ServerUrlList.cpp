/*
 * Reads the service's request URLs from its configuration file once and keeps them for later
 * calls. Load tests an atomic flag first and takes the lock only when nothing is loaded; Fetch
 * then fills the URL fields line by line as the reply arrives.
 */
#include "online/ServerUrlList.h"

#include "online/OnlineProtocol.h"
#include "online/OnlineTransport.h"
#include "settings/UserSettings.h"

ServerUrlList& ServerUrlList::Instance() {
    static ServerUrlList list;
    return list;
}

void ServerUrlList::SetConfigUrl(const std::string& url) {
    std::lock_guard<std::mutex> guard(configLock_);
    configUrl_ = url;
    configUrlSet_ = true;
}

std::string ServerUrlList::GetConfigUrl() const {
    std::lock_guard<std::mutex> guard(configLock_);
    // A separate flag marks the URL as set, so an empty URL set on purpose makes Load fail instead
    // of falling back to the user setting.
    return configUrlSet_ ? configUrl_ : UserSettings::Instance().GetConfigUrl();
}

bool ServerUrlList::Load() {
    // Pairs with the release store below: a thread that sees 1 here also sees the strings Fetch
    // wrote.
    if (loaded_.load(std::memory_order_acquire) == 1)
        return true;
    std::lock_guard<std::mutex> guard(lock_);
    // Another thread may have loaded while this one waited for the lock.
    if (loaded_.load(std::memory_order_relaxed) == 1)
        return true;
    const bool ok = Fetch(GetConfigUrl());
    loaded_.store(ok ? 1 : 0, std::memory_order_release);
    return ok;
}

bool ServerUrlList::Fetch(const std::string& configUrl) {
    if (configUrl.empty())
        return false;
    struct Key {
        const char* name;
        std::string* field;
        bool seen;
    };
    Key keys[] = {
        {"SELECT_SAVES=", &selectSavesUrl_, false},  {"REGISTER_USER=", &registerUserUrl_, false},
        {"ADD_RECORD=", &addRecordUrl_, false},      {"COMPLETE_RECORD=", &completeRecordUrl_, false},
        {"GET_SAVE_URL=", &getSaveUrl_, false},
    };
    const TransferResult result = ReadReplyLines(configUrl, [&](std::string_view line) {
        for (Key& key : keys) {
            if (HasReplyKey(line, key.name)) {
                *key.field = std::string(TrimReplyValue(line.substr(std::string_view(key.name).size())));
                key.seen = true;
                break;
            }
        }
        return true;
    });
    if (!result.Ok())
        return false;
    // A key with an empty value counts as seen; a missing key fails the load.
    for (const Key& key : keys)
        if (!key.seen)
            return false;
    return true;
}

void ServerUrlList::Forget() {
    std::lock_guard<std::mutex> guard(lock_);
    loaded_.store(0, std::memory_order_release);
}
