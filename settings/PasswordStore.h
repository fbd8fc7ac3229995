#pragma once
// The per-user protected store of the service password: the desktop keyring through the Secret
// Service on Linux; on Windows the registry's "Password" as a REG_BINARY of the system's per-user
// data protection (not built here, CreateUserPasswordStore is its seam).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "settings/UserSettings.h"

class PasswordStore {
public:
    enum class Status { Found, Absent, Failed };
    struct Lookup {
        Status status = Status::Absent;
        std::string password; // only with Found
        std::string reason;   // only with Failed: why the store could not be read
    };
    struct Change {
        bool ok = false;
        bool changed = false; // Clear: an item was there and is gone
        std::string reason;   // when not ok
    };

    virtual ~PasswordStore() = default;
    // How a person calls the store, e.g. "desktop keyring".
    virtual std::string Name() const = 0;
    // Never asks the user anything (a locked store fails); gives up after `limit`.
    virtual Lookup Read(std::chrono::milliseconds limit) const = 0;
    // These may let the store ask the user to unlock it, so their limit is long.
    virtual Change Store(const std::string& password, std::chrono::milliseconds limit) = 0;
    virtual Change Clear(std::chrono::milliseconds limit) = 0;
};

// How long start-up waits for the store before taking the plain value.
inline constexpr std::chrono::milliseconds kPasswordLookupLimit{2000};
// How long set-password and clear-password wait, an unlock prompt included.
inline constexpr std::chrono::milliseconds kPasswordChangeLimit{120000};

// The user's store on this platform; nullptr where none is built.
std::unique_ptr<PasswordStore> CreateUserPasswordStore();
// The same store's item for the FTP password of the console at `host` (one item per host, apart
// from the service password): never kept in the settings file or the consoles used last.
// nullptr where none is built, or for a host that is not a plain host name or address.
std::unique_ptr<PasswordStore> CreateConsolePasswordStore(const std::string& host);
// The host as its item is kept: lower case; empty for anything but a host name or address
// (letters, digits, ".", "-", "_", ":" of an IPv6 address, at most 253 characters).
std::string ConsolePasswordHost(const std::string& host);

// The store first, the plain value when the store holds none or cannot be read. A failed read
// is said once per process on stderr, with its reason; the password itself never is.
class ProtectedPasswordSource : public PasswordSource {
public:
    explicit ProtectedPasswordSource(std::shared_ptr<PasswordStore> store,
                                     std::chrono::milliseconds limit = kPasswordLookupLimit);
    std::optional<std::string> ReadPassword(const std::string& username,
                                            const std::optional<std::string>& plainValue) const override;
    PasswordReading Read(const std::string& username, const std::optional<std::string>& plainValue) const override;

private:
    std::shared_ptr<PasswordStore> store;
    std::chrono::milliseconds limit;
};

// ProtectedPasswordSource over the user's store, or the plain source where there is no store.
std::shared_ptr<const PasswordSource> UserPasswordSource();
