#pragma once
// The user's identity for the service and for saves leaving the card, and the program's own
// settings. Read at start from the per-user settings (on Linux ~/.config/Orlin/Pendrel.conf, on
// Windows HKEY_CURRENT_USER\Software\Orlin\Pendrel), and again when the Settings dialog wrote
// them. Workers read while the GUI thread reloads: every getter returns a copy under the lock.
// In the Linux file a value holding a comma must be quoted: unquoted it reads as a list and is
// ignored like any value of the wrong type.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QSettings;

// Settings value names, kept in one place.
namespace SettingsKey {
inline constexpr const char* Organisation = "Orlin";
inline constexpr const char* Application = "Pendrel";
inline constexpr const char* Region = "Region";
inline constexpr const char* FriendlyUsername = "Friendly Username";
inline constexpr const char* EmailAddress = "Email Address";
inline constexpr const char* Username = "Username";
inline constexpr const char* Password = "Password";
inline constexpr const char* ConfigUrl = "ConfigUrl";
inline constexpr const char* WebsiteUrl = "WebsiteUrl";
inline constexpr const char* DatabaseFolder = "DatabaseFolder";
inline constexpr const char* CardImage = "CardImage";
inline constexpr const char* RecentCardImages = "RecentCardImages";
// The consoles' FTP addresses used last (never with a password).
inline constexpr const char* RecentConsoles = "RecentConsoles";
inline constexpr const char* CodePage = "CodePage";
inline constexpr const char* Scale = "Scale";
// How much of what deletes, overwrites and renames take away is kept to be put back.
inline constexpr const char* RecentItems = "RecentItems";
inline constexpr const char* RecentDays = "RecentDays";
// How the window orders the PC database's and the online lists' saves ("name", "date", "size";
// empty: the list's own order).
inline constexpr const char* PcDatabaseOrder = "PcDatabaseOrder";
inline constexpr const char* OnlineOrder = "OnlineOrder";
} // namespace SettingsKey

// Region codes.
inline constexpr int kRegionAmerica = 0;
inline constexpr int kRegionEurope = 1;
inline constexpr int kRegionJapan = 2;

// "America" for 0, "Japan" for 2, "Europe" for anything else.
const char* RegionName(int region);

// Where a loaded value came from.
enum class SettingOrigin {
    Default,        // nothing stored: the default stands
    SettingsFile,   // taken from the settings file (the registry on Windows)
    Refused,        // stored, but not valid (wrong type, out of range, too long): the default stands
    ProtectedStore, // the password, from the per-user protected store (the desktop keyring)
};

// A password together with where it came from.
struct PasswordReading {
    std::optional<std::string> password;
    SettingOrigin origin = SettingOrigin::Default;
};

// Where the service password comes from. The plain "Password" value that existing installations
// hold is taken as it stands; a protected per-user store (the desktop keyring) replaces this
// source without changing the readers of UserSettings.
class PasswordSource {
public:
    virtual ~PasswordSource() = default;
    // The password for `username`, given the plain value of the settings (nullopt when there is
    // none or it was refused). nullopt leaves the password empty.
    virtual std::optional<std::string> ReadPassword(const std::string& username,
                                                    const std::optional<std::string>& plainValue) const = 0;
    // The same with its origin; a source that only transforms the plain value keeps this one.
    virtual PasswordReading Read(const std::string& username, const std::optional<std::string>& plainValue) const;
};

class PlainPasswordSource : public PasswordSource {
public:
    std::optional<std::string> ReadPassword(const std::string& username,
                                            const std::optional<std::string>& plainValue) const override;
};

class UserSettings {
public:
    // Longest string value taken; a longer one leaves its field empty.
    static constexpr size_t kMaxValueLength = 255;

    // The process-wide settings, loaded by the application start.
    static UserSettings& Instance();

    UserSettings();
    UserSettings(const UserSettings& other);
    UserSettings& operator=(const UserSettings& other);

    // Used by the next Load; the plain source is the default.
    void SetPasswordSource(std::shared_ptr<const PasswordSource> source);

    // Reads the user's settings. Runs once: a loaded object is not reloaded.
    void Load();
    // The same from a given settings file (same keys, same rules).
    void LoadFromFile(const std::string& path);

    // Reads the same settings again (the file or the user's own) and takes them over whole; the
    // password source is asked again too. Does nothing before the first load.
    void Reload();
    // Where the settings were read from, for writing them back (none: the user's own).
    std::optional<std::string> SourceFile() const;

    bool IsLoaded() const { return loaded.load(); }
    // Where the value of `key` (a SettingsKey name) came from; Default for an unknown key.
    SettingOrigin GetOrigin(const std::string& key) const;
    // The settings file read (on Windows the registry key); empty before the load.
    std::string GetSourceName() const { return Locked(sourceName); }
    int GetRegion() const { return Locked(region); }
    std::string GetUsername() const { return Locked(username); }
    std::string GetFriendlyUsername() const { return Locked(friendlyUsername); }
    std::string GetPassword() const { return Locked(password); }
    std::string GetEmailAddress() const { return Locked(emailAddress); }

    // The service's configuration file.
    std::string GetConfigUrl() const { return Locked(configUrl); }
    // The service's web site.
    std::string GetWebsiteUrl() const { return Locked(websiteUrl); }
    // The PC database folder, always ending in "/".
    std::string GetDatabaseFolder() const { return Locked(databaseFolder); }
    // A card image to use when no adapter is found; empty for none.
    std::string GetCardImage() const { return Locked(cardImage); }
    // The card images opened last, the newest first (the window's card menu keeps them).
    std::vector<std::string> GetRecentCardImages() const { return Locked(recentCardImages); }
    std::vector<std::string> GetRecentConsoles() const { return Locked(recentConsoles); }
    // The saves' order the window's panes were left with (empty: their own).
    std::string GetPcDatabaseOrder() const { return Locked(pcDatabaseOrder); }
    std::string GetOnlineOrder() const { return Locked(onlineOrder); }
    // The Windows code page of 8-bit text in shared files and requests (resources/CodePage.h).
    // Loading the process-wide settings makes it the process's code page.
    int GetCodePage() const { return Locked(codePage); }
    // The window scale in percent; nullopt for automatic (settings/WindowScale.h).
    std::optional<int> GetScale() const { return Locked(scale); }
    // The newest this many removed items are kept (1 to 10000, 100 by default), none older than
    // RecentDays (1 to 3650, 30 by default).
    int GetRecentItems() const { return Locked(recentItems); }
    int GetRecentDays() const { return Locked(recentDays); }
    static constexpr int kDefaultRecentItems = 100, kMaxRecentItems = 10000;
    static constexpr int kDefaultRecentDays = 30, kMaxRecentDays = 3650;

    // The "CodePage" of the user's settings (kDefaultCodePage when absent or not valid), read
    // alone: for commands that need nothing else of the settings.
    static int ReadUserCodePage();
    // The "Scale" of the user's settings, read alone before the windows exist (nullopt: automatic,
    // also when the stored value is not valid).
    static std::optional<int> ReadUserScale();

    static std::string DefaultConfigUrl();
    static std::string DefaultWebsiteUrl();
    static std::string DefaultDatabaseFolder();
    // The program's own data folder (".../Pendrel/"), where the PC database lives by default.
    static std::string DataFolder();

private:
    void LoadFrom(QSettings& settings);
    void Read(const std::optional<std::string>& file);
    void CopyFrom(const UserSettings& other);
    template <typename T> T Locked(const T& field) const {
        std::lock_guard guard(lock);
        return field;
    }

    mutable std::mutex lock; // guards the values below while a reload replaces them
    std::optional<std::string> sourceFile;

    std::shared_ptr<const PasswordSource> passwordSource;
    std::atomic<bool> loaded{false};
    std::string sourceName;
    std::map<std::string, SettingOrigin> origins;
    int region = kRegionEurope;
    std::string username;
    std::string friendlyUsername;
    std::string password;
    std::string emailAddress;
    std::string configUrl;
    std::string websiteUrl;
    std::string databaseFolder;
    std::string cardImage;
    std::vector<std::string> recentCardImages;
    std::vector<std::string> recentConsoles;
    std::string pcDatabaseOrder;
    std::string onlineOrder;
    int codePage;
    int recentItems = kDefaultRecentItems;
    int recentDays = kDefaultRecentDays;
    std::optional<int> scale;
};
