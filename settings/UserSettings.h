#pragma once
// The user's identity for the service and for saves leaving the card, and the program's own
// settings. Read once at start from the per-user settings (on Linux ~/.config/Orlin/Pendrel.conf,
// on Windows HKEY_CURRENT_USER\Software\Orlin\Pendrel); the program never writes them.
// In the Linux file a value holding a comma must be quoted: unquoted it reads as a list and is
// ignored like any value of the wrong type.

#include <map>
#include <memory>
#include <optional>
#include <string>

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
inline constexpr const char* CodePage = "CodePage";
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

    // Used by the next Load; the plain source is the default.
    void SetPasswordSource(std::shared_ptr<const PasswordSource> source);

    // Reads the user's settings. Runs once: a loaded object is not reloaded.
    void Load();
    // The same from a given settings file (same keys, same rules).
    void LoadFromFile(const std::string& path);

    bool IsLoaded() const { return loaded; }
    // Where the value of `key` (a SettingsKey name) came from; Default for an unknown key.
    SettingOrigin GetOrigin(const std::string& key) const;
    // The settings file read (on Windows the registry key); empty before the load.
    std::string GetSourceName() const { return sourceName; }
    int GetRegion() const { return region; }
    std::string GetUsername() const { return username; }
    std::string GetFriendlyUsername() const { return friendlyUsername; }
    std::string GetPassword() const { return password; }
    std::string GetEmailAddress() const { return emailAddress; }

    // The service's configuration file.
    std::string GetConfigUrl() const { return configUrl; }
    // The service's web site.
    std::string GetWebsiteUrl() const { return websiteUrl; }
    // The PC database folder, always ending in "/".
    std::string GetDatabaseFolder() const { return databaseFolder; }
    // A card image to use when no adapter is found; empty for none.
    std::string GetCardImage() const { return cardImage; }
    // The Windows code page of 8-bit text in shared files and requests (resources/CodePage.h).
    // Loading the process-wide settings makes it the process's code page.
    int GetCodePage() const { return codePage; }

    // The "CodePage" of the user's settings (kDefaultCodePage when absent or not valid), read
    // alone: for commands that need nothing else of the settings.
    static int ReadUserCodePage();

    static std::string DefaultConfigUrl();
    static std::string DefaultWebsiteUrl();
    static std::string DefaultDatabaseFolder();
    // The program's own data folder (".../Pendrel/"), where the PC database lives by default.
    static std::string DataFolder();

private:
    void LoadFrom(QSettings& settings);

    std::shared_ptr<const PasswordSource> passwordSource;
    bool loaded = false;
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
    int codePage;
};
