#pragma once
// What the Settings dialog shows and edits, apart from its widgets: the values as the program
// uses them, and the changed ones checked as `pendrel-cli settings set` checks them. Only what
// the user changed is written, so a default stays a default.

#include <map>
#include <string>
#include <vector>

#include "settings/SettingsEditor.h"
#include "settings/UserSettings.h"

struct SettingsForm {
    int region = kRegionEurope;
    std::string codePage; // the Windows code page's number
    std::string scale;    // the window's percent; empty: automatic
    std::string friendlyUsername;
    std::string emailAddress;
    std::string username;
    std::string databaseFolder;
    std::string cardImage; // empty: the USB adapter
    std::string configUrl;
};

// The values the running program uses.
SettingsForm FormOf(const UserSettings& settings);

struct SettingsFormCheck {
    std::vector<SettingValue> changes; // only the changed values, in the dialog's order
    std::vector<std::string> errors;   // one line per refused value; nothing is written then
    bool Changed(const char* key) const;
};

// What a form calls a value in its refusals (its field's label); a value it does not name is
// called by its key, as the tool calls it.
using SettingsFieldNames = std::map<std::string, std::string>;

// Compares `edited` with `shown` (paths and addresses without surrounding blanks, a folder with
// or without its last "/") and checks each change.
SettingsFormCheck CheckSettingsForm(const SettingsForm& shown, const SettingsForm& edited,
                                    const SettingsFieldNames& fieldNames = {});
