#pragma once
// Writing the user's settings, for pendrel-cli only: the program itself never writes them.
// Every value is checked against the limits the reader applies, so what is written is read back.

#include <optional>
#include <string>
#include <variant>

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
// "~/..."; an empty URL or path restores the default; CodePage a code page the converter knows. The password is refused: it never goes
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
// Removes a plain "Password" value, leaving everything else as it was.
SettingsWrite RemovePlainPassword(const SettingsTarget& target);
// Whether the target holds a "Password" value at all.
bool HasPlainPassword(const SettingsTarget& target);
