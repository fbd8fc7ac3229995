#pragma once
// Writing the user's settings, for pendrel-cli and the Settings dialog. Every value is checked
// against the limits the reader applies, so what is written is read back.

#include <optional>
#include <string>
#include <variant>
#include <vector>

// One value ready to be written: the region and the code page as numbers, everything else as text.
struct SettingValue {
    std::string key; // a SettingsKey name
    std::variant<int, std::string> value;
};

struct SettingParse {
    std::optional<SettingValue> setting;
    std::string error; // when there is no setting
};

// The names that `settings set` accepts, in the order `settings show` lists them.
const char* const* SettableSettingNames();

// `name` (any case) and `value` as the user typed them. Region takes 0 to 2 or a region's name;
// the identity strings at most 255 characters; the URLs http or https; the paths absolute or
// "~/..."; an empty URL or path restores the default; CodePage a code page the converter knows;
// Scale a percent from 50 to 400, or empty for automatic. The password is refused: it never goes
// into the settings file.
SettingParse ParseSetting(const std::string& name, const std::string& value);

// The settings file (`file`), or the user's own settings when there is none.
struct SettingsTarget {
    std::optional<std::string> file;
};

struct SettingsWrite {
    bool ok = false;
    bool changed = false; // RemovePlainPassword: there was one
    std::string where;    // the file (or registry key) written
    std::string error;
};

SettingsWrite WriteSetting(const SettingsTarget& target, const SettingValue& setting);
// Several values in one write: all of them or (when the file cannot be read) none.
SettingsWrite WriteSettings(const SettingsTarget& target, const std::vector<SettingValue>& settings);
// The password in the clear, only where the user chose that after being told no protected
// store is available; at most 255 characters of UTF-8 text.
SettingsWrite WritePlainPassword(const SettingsTarget& target, const std::string& password);
// The window's list of recent card images (absolute paths, the newest first).
SettingsWrite WriteRecentCardImages(const SettingsTarget& target, const std::vector<std::string>& images);
// The consoles used last (FTP addresses without a password).
SettingsWrite WriteRecentConsoles(const SettingsTarget& target, const std::vector<std::string>& consoles);
// The order a window pane's saves were left in (SettingsKey::PcDatabaseOrder or OnlineOrder):
// "name", "date", "size", or empty for the list's own.
SettingsWrite WriteSaveOrder(const SettingsTarget& target, const char* key, const std::string& order);
// Removes a plain "Password" value, leaving everything else as it was.
SettingsWrite RemovePlainPassword(const SettingsTarget& target);
// Whether the target holds a "Password" value at all.
bool HasPlainPassword(const SettingsTarget& target);
