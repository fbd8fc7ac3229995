/*
 * Chooses between the password in the protected store and the plain one from the settings file.
 * UserPasswordSource wraps the store the platform creates; the Windows factories here return null,
 * so there the plain source is taken instead. A Read asks the store anew, with nothing cached, and
 * a store that fails or holds no password gives way to the plain value. ConsolePasswordHost brings
 * a host into the one spelling its item is filed under.
 */
#include "settings/PasswordStore.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {
std::atomic<bool> readFailureSaid{false};

void SayReadFailureOnce(const std::string& storeName, const std::string& reason, bool plainTaken) {
    // exchange sets the flag and returns its old value in one step, so of two threads failing
    // together just one prints. Later failures stay silent even when their reason differs.
    if (readFailureSaid.exchange(true))
        return;
    // Said by whichever program reads it: "pendrel" or "pendrel-cli".
    std::fprintf(stderr, "%s: the %s could not be read (%s); %s\n", program_invocation_short_name,
                 storeName.c_str(), reason.c_str(),
                 plainTaken ? "the \"Password\" of the settings file is used" : "no password is used");
}
} // namespace

#if defined(_WIN32)
// The registry's protected REG_BINARY "Password" (CryptProtectData) plugs in here.
std::unique_ptr<PasswordStore> CreateUserPasswordStore() {
    return nullptr;
}
std::unique_ptr<PasswordStore> CreateConsolePasswordStore(const std::string&) {
    return nullptr;
}
#endif

// Refuses the whole host at the first character outside the set instead of dropping it, which
// could make two hosts share one item: "XBOX-1" becomes "xbox-1", while "my box" gives an empty
// string.
std::string ConsolePasswordHost(const std::string& host) {
    if (host.empty() || host.size() > 253)
        return {};
    std::string kept;
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
                           c == ':';
        if (c >= 'A' && c <= 'Z')
            kept.push_back(char(c - 'A' + 'a'));
        else if (plain)
            kept.push_back(c);
        else
            return {};
    }
    return kept;
}

ProtectedPasswordSource::ProtectedPasswordSource(std::shared_ptr<PasswordStore> store, std::chrono::milliseconds limit)
    : store(std::move(store)), limit(limit) {}

std::optional<std::string> ProtectedPasswordSource::ReadPassword(const std::string& username,
                                                                 const std::optional<std::string>& plainValue) const {
    return Read(username, plainValue).password;
}

PasswordReading ProtectedPasswordSource::Read(const std::string&, const std::optional<std::string>& plainValue) const {
    const PasswordReading plain{plainValue, plainValue ? SettingOrigin::SettingsFile : SettingOrigin::Default};
    if (!store)
        return plain;
    PasswordStore::Lookup lookup = store->Read(limit);
    if (lookup.status == PasswordStore::Status::Found) {
        // The same limit as for the plain value; we never store a longer one ourselves.
        if (size_t(QString::fromStdString(lookup.password).toUcs4().size()) <= UserSettings::kMaxValueLength)
            return {std::move(lookup.password), SettingOrigin::ProtectedStore};
        // An over-long password is turned into a failed read, so it takes the same message and
        // fallback as a store that could not be read.
        lookup.status = PasswordStore::Status::Failed;
        lookup.reason = "its password is longer than 255 characters";
    }
    if (lookup.status == PasswordStore::Status::Failed)
        SayReadFailureOnce(store->Name(), lookup.reason, plain.password.has_value());
    return plain;
}

std::shared_ptr<const PasswordSource> UserPasswordSource() {
    std::shared_ptr<PasswordStore> store = CreateUserPasswordStore();
    if (!store)
        return std::make_shared<PlainPasswordSource>();
    return std::make_shared<ProtectedPasswordSource>(std::move(store));
}
