/*
 * Carries settings into the text fields of a form and turns the user's edits back into values to
 * write. FormOf fills the form; CheckSettingsForm compares that shown form with the edited one and
 * sends each differing field through ParseSetting. It writes nothing itself: the result holds
 * either the changes or the errors, and fields left alone appear in neither.
 */
#include "settings/SettingsForm.h"

#include <string_view>

namespace {
std::string Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Stops at one character so that the root "/" survives; "/saves//" becomes "/saves".
std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}
// A refusal names its value by the key first; the form's name for it takes that place.
std::string Renamed(const std::string& error, const std::string& key, const SettingsFieldNames& fieldNames) {
    // Replaces the key just when the error begins with it: with the name "Code page" for CodePage,
    // "CodePage must be ..." becomes "\"Code page\" must be ...". Other errors pass unchanged.
    const auto name = fieldNames.find(key);
    if (name == fieldNames.end() || error.compare(0, key.size(), key) != 0)
        return error;
    return "\"" + name->second + "\"" + error.substr(key.size());
}
} // namespace

SettingsForm FormOf(const UserSettings& settings) {
    SettingsForm form;
    form.region = settings.GetRegion();
    form.codePage = std::to_string(settings.GetCodePage());
    // An unset scale shows as an empty field, the same text ParseSetting may be given for
    // automatic.
    form.scale = settings.GetScale() ? std::to_string(*settings.GetScale()) : std::string();
    form.friendlyUsername = settings.GetFriendlyUsername();
    form.emailAddress = settings.GetEmailAddress();
    form.username = settings.GetUsername();
    form.databaseFolder = settings.GetDatabaseFolder();
    form.cardImage = settings.GetCardImage();
    form.configUrl = settings.GetConfigUrl();
    return form;
}

bool SettingsFormCheck::Changed(const char* key) const {
    for (const SettingValue& change : changes)
        if (change.key == key)
            return true;
    return false;
}

// Both forms must come from the same starting point: `shown` as FormOf filled it, `edited` as the
// user left it. A stored value that would fail today's checks raises no error as long as its field
// is untouched.
SettingsFormCheck CheckSettingsForm(const SettingsForm& shown, const SettingsForm& edited,
                                    const SettingsFieldNames& fieldNames) {
    SettingsFormCheck check;
    auto take = [&](const char* key, const std::string& value) {
        SettingParse parse = ParseSetting(key, value);
        if (parse.setting)
            check.changes.push_back(*parse.setting);
        else
            check.errors.push_back(Renamed(parse.error, key, fieldNames));
    };
    if (edited.region != shown.region)
        take(SettingsKey::Region, std::to_string(edited.region));
    const std::string codePage = Trimmed(edited.codePage);
    // Trimmed first, so "1252 " against a shown "1252" is no change.
    if (codePage != shown.codePage)
        take(SettingsKey::CodePage, codePage);
    const std::string scale = Trimmed(edited.scale);
    if (scale != shown.scale)
        take(SettingsKey::Scale, scale);
    // Names are kept as typed: a blank may be part of someone's name.
    if (edited.friendlyUsername != shown.friendlyUsername)
        take(SettingsKey::FriendlyUsername, edited.friendlyUsername);
    if (edited.emailAddress != shown.emailAddress)
        take(SettingsKey::EmailAddress, Trimmed(edited.emailAddress));
    if (edited.username != shown.username)
        take(SettingsKey::Username, edited.username);
    const std::string folder = Trimmed(edited.databaseFolder);
    // The slashes are ignored for the comparison alone: "/saves/" against "/saves" is no change,
    // but a folder that does differ is passed on with its slash.
    if (WithoutTrailingSlash(folder) != WithoutTrailingSlash(shown.databaseFolder))
        take(SettingsKey::DatabaseFolder, folder);
    const std::string image = Trimmed(edited.cardImage);
    if (image != shown.cardImage)
        take(SettingsKey::CardImage, image);
    const std::string config = Trimmed(edited.configUrl);
    if (config != shown.configUrl)
        take(SettingsKey::ConfigUrl, config);
    // One bad field withholds all changes, so a caller cannot save half of an edit.
    if (!check.errors.empty())
        check.changes.clear();
    return check;
}
