// The values pendrel-cli settings set accepts, and that what it writes reads back unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "settings/SettingsEditor.h"
#include "settings/UserSettings.h"

namespace fs = std::filesystem;

namespace {
// It is raised before use, so the first file is edit1.conf and no two calls in one run share a
// path; a case can't see what another one wrote.
int fileCount = 0;

// TMPDIR outlives a run: a file an earlier run left under the same name is not fresh.
std::string FreshPath() {
    const fs::path path = fs::path(std::getenv("TMPDIR")) / ("edit" + std::to_string(++fileCount) + ".conf");
    // Removing a file that isn't there is no error, so this works on a first run too. Tests that
    // expect a missing file depend on it.
    fs::remove(path);
    return path.string();
}

std::string WriteFile(const std::string& body) {
    std::string path = FreshPath();
    // The stream is a temporary that closes at the end of this statement, so the body is on disk
    // before the caller gets the path.
    std::ofstream(path) << body;
    return path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    // The empty braces make the end-of-stream iterator. Reading through the buffer keeps blanks
    // and newlines, which the >> operator would skip.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts from a new UserSettings on each call, so a value it returns can't be left over from an
// earlier load.
UserSettings LoadFrom(const std::string& path) {
    UserSettings settings;
    settings.LoadFromFile(path);
    return settings;
}

// Picks the getter for a text setting by comparing the key's contents. No case expects "?", so a
// key without a branch here fails the comparison instead of passing unnoticed. DatabaseFolder is
// left out: its getter ends the folder with a slash, so "/srv/saves" would not come back as
// written.
std::string Get(const UserSettings& s, const std::string& key) {
    if (key == SettingsKey::FriendlyUsername)
        return s.GetFriendlyUsername();
    if (key == SettingsKey::EmailAddress)
        return s.GetEmailAddress();
    if (key == SettingsKey::Username)
        return s.GetUsername();
    if (key == SettingsKey::ConfigUrl)
        return s.GetConfigUrl();
    if (key == SettingsKey::WebsiteUrl)
        return s.GetWebsiteUrl();
    if (key == SettingsKey::CardImage)
        return s.GetCardImage();
    return "?";
}
} // namespace

// Runs ParseSetting alone, with no file involved. Names match in any case, but the key that comes
// back is the SettingsKey spelling: "REGION" gives SettingsKey::Region.
TEST(SettingsEditor, NamesAndLimits) {
    std::string wide;
    // Each step adds one two-byte character, so wide is 510 bytes but 255 characters. It is
    // accepted and wide + "x" is refused, which shows that the limit counts characters and not
    // bytes.
    for (int i = 0; i < 255; ++i)
        wide += "\xC3\xA9";
    struct Case {
        std::string name, value;
        const char* key;   // nullptr: refused
        // Text rows leave it at 0 and it is not compared for them; the same goes for the empty
        // Scale row.
        int region;        // for Region, CodePage and Scale
        const char* error; // part of the refusal
    };
    // Numbers may have blanks around them, so " 2 " is region 2, but "2.0" is refused because it
    // is not a whole number. A path must start with "/" or "~/", which is why "~card.bin" fails.
    // Code page 65001 is UTF-8, with up to four bytes a character, so it is neither single- nor
    // double-byte. An empty value is fine for an address, an image or the scale, but not for
    // Region or CodePage.
    const Case cases[] = {
        {"Region", "0", SettingsKey::Region, 0, ""},
        {"region", "Japan", SettingsKey::Region, 2, ""},
        {"REGION", "europe", SettingsKey::Region, 1, ""},
        {"Region", " 2 ", SettingsKey::Region, 2, ""},
        {"Region", "America", SettingsKey::Region, 0, ""},
        {"Region", "3", nullptr, 0, "0 (America), 1 (Europe) or 2 (Japan)"},
        {"Region", "2.0", nullptr, 0, "Region"},
        {"Region", "", nullptr, 0, "Region"},
        {"Region", "Asia", nullptr, 0, "Region"},
        {"friendly username", "Sam Orr", SettingsKey::FriendlyUsername, 0, ""},
        {"Email Address", "", SettingsKey::EmailAddress, 0, ""},
        {"Username", std::string(255, 'n'), SettingsKey::Username, 0, ""},
        {"Username", std::string(256, 'n'), nullptr, 0, "255 characters"},
        {"Username", wide, SettingsKey::Username, 0, ""},
        {"Username", wide + "x", nullptr, 0, "255 characters"},
        {"Username", "\xFF\xFE", nullptr, 0, "UTF-8"},
        {"Password", "hunter2", nullptr, 0, "set-password"},
        {"password", "hunter2", nullptr, 0, "set-password"},
        {"Nickname", "x", nullptr, 0, "no setting \"Nickname\""},
        {"ConfigUrl", "https://svc.example.net/c.txt", SettingsKey::ConfigUrl, 0, ""},
        {"WebsiteUrl", "http://www.example.org/", SettingsKey::WebsiteUrl, 0, ""},
        {"ConfigUrl", "", SettingsKey::ConfigUrl, 0, ""},
        {"ConfigUrl", "ftp://svc.example.net/c.txt", nullptr, 0, "http:// or https://"},
        {"ConfigUrl", "svc.example.net/c.txt", nullptr, 0, "http:// or https://"},
        {"WebsiteUrl", "http://", nullptr, 0, "http:// or https://"},
        {"DatabaseFolder", "~/Saves", SettingsKey::DatabaseFolder, 0, ""},
        {"DatabaseFolder", "/srv/saves", SettingsKey::DatabaseFolder, 0, ""},
        {"DatabaseFolder", "Saves", nullptr, 0, "absolute path"},
        {"CardImage", "~card.bin", nullptr, 0, "absolute path"},
        {"CardImage", "", SettingsKey::CardImage, 0, ""},
        {"CodePage", "1250", SettingsKey::CodePage, 1250, ""},
        {"codepage", " 932 ", SettingsKey::CodePage, 932, ""},
        {"CodePage", "65001", nullptr, 0, "CodePage must be the number of a single- or double-byte Windows code page"},
        {"CodePage", "37", nullptr, 0, "not \"37\""},
        {"CodePage", "4242", nullptr, 0, "not \"4242\""},
        {"CodePage", "CP1252", nullptr, 0, "CodePage"},
        {"CodePage", "", nullptr, 0, "CodePage"},
        {"Scale", "150", SettingsKey::Scale, 150, ""},
        {"scale", "200%", SettingsKey::Scale, 200, ""},
        {"Scale", "", SettingsKey::Scale, 0, ""},
        {"Scale", "30", nullptr, 0, "Scale must be a percent from 50 to 400"},
        {"Scale", "big", nullptr, 0, "not \"big\""},
    };
    for (const auto& c : cases) {
        SettingParse parse = ParseSetting(c.name, c.value);
        if (!c.key) {
            EXPECT_FALSE(parse.setting) << c.name << "=" << c.value;
            EXPECT_NE(parse.error.find(c.error), std::string::npos) << c.name << "=" << c.value << ": " << parse.error;
            // A refused row has no setting, so the checks below, which dereference it, must be
            // skipped.
            continue;
        }
        // ASSERT rather than EXPECT: going on with an empty setting would dereference nothing.
        ASSERT_TRUE(parse.setting) << c.name << "=" << c.value << ": " << parse.error;
        EXPECT_EQ(parse.setting->key, c.key) << c.name;
        // An accepted empty Scale holds a string and not an int, so std::get<int> would throw
        // std::bad_variant_access; it goes to the text branch. That branch expects the value just
        // as typed, so "~/Saves" is not expanded at this stage.
        if (parse.setting->key == SettingsKey::Region || parse.setting->key == SettingsKey::CodePage ||
            (parse.setting->key == SettingsKey::Scale && !c.value.empty()))
            EXPECT_EQ(std::get<int>(parse.setting->value), c.region) << c.value;
        else
            EXPECT_EQ(std::get<std::string>(parse.setting->value), c.value) << c.name;
    }
}

// Takes each value through ParseSetting, WriteSetting, a new load and the getter. Each case starts
// without a file, so WriteSetting also has to create it.
TEST(SettingsEditor, WhatIsWrittenReadsBackUnchanged) {
    struct Case {
        const char* name;
        std::string value;
    };
    // The values hold characters that an INI file could take for syntax: commas that make a list,
    // quotes, "=", ";", "#", backslashes, outer blanks and a line break. Any that the writer fails
    // to escape would come back changed.
    const Case cases[] = {
        {"Friendly Username", "Sam, Orr"},      {"Friendly Username", "\"quoted\""},
        {"Username", "p=ss;word"},              {"Username", " leading and trailing "},
        {"Email Address", "#not a comment"},    {"Email Address", "@Variant(not one)"},
        {"Username", "back\\slash"},            {"Friendly Username", "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC"},
        {"Friendly Username", "two\nlines"},    {"ConfigUrl", "https://svc.example.net/a?b=c,d&e=%20"},
        {"CardImage", "/images/my card,1.bin"},
    };
    for (const auto& c : cases) {
        const std::string path = FreshPath();
        SettingParse parse = ParseSetting(c.name, c.value);
        ASSERT_TRUE(parse.setting) << c.name << ": " << parse.error;
        // The braces build the target that names the file to write.
        SettingsWrite write = WriteSetting({path}, *parse.setting);
        ASSERT_TRUE(write.ok) << write.error;
        EXPECT_EQ(write.where, path);
        UserSettings settings = LoadFrom(path);
        // The raw file goes into the message, so a failure shows how the value was escaped.
        EXPECT_EQ(Get(settings, parse.setting->key), c.value) << c.name << " in\n" << ReadFile(path);
        EXPECT_EQ(settings.GetOrigin(parse.setting->key), SettingOrigin::SettingsFile) << c.name;
    }
    for (int region : {0, 1, 2}) {
        const std::string path = FreshPath();
        // The value is built by hand as an int, without ParseSetting, so this covers the writer
        // alone.
        ASSERT_TRUE(WriteSetting({path}, {SettingsKey::Region, region}).ok);
        EXPECT_EQ(LoadFrom(path).GetRegion(), region);
    }
    // None of these is the default 1252, so a value that was not stored would show up as 1252.
    for (int codePage : {1250, 1251, 932}) {
        const std::string path = FreshPath();
        ASSERT_TRUE(WriteSetting({path}, *ParseSetting("CodePage", std::to_string(codePage)).setting).ok);
        EXPECT_EQ(LoadFrom(path).GetCodePage(), codePage);
        EXPECT_EQ(LoadFrom(path).GetOrigin(SettingsKey::CodePage), SettingOrigin::SettingsFile);
    }
    // A set scale reads back; an empty one makes it automatic again.
    const std::string scaled = FreshPath();
    ASSERT_TRUE(WriteSetting({scaled}, *ParseSetting("Scale", "125").setting).ok);
    EXPECT_EQ(LoadFrom(scaled).GetScale(), 125);
    // This writes to the same file again, so the empty value has to take the place of the stored
    // 125.
    ASSERT_TRUE(WriteSetting({scaled}, *ParseSetting("Scale", "").setting).ok);
    EXPECT_EQ(LoadFrom(scaled).GetScale(), std::nullopt);
    EXPECT_EQ(LoadFrom(scaled).GetOrigin(SettingsKey::Scale), SettingOrigin::Default);
}

TEST(SettingsEditor, WritingOneValueKeepsTheOthers) {
    // Other is a key with no getter in these tests; a write to Region must still carry it over
    // along with the known keys.
    const std::string path = WriteFile("[General]\nUsername=kim\nPassword=plain\nRegion=0\nOther=kept\n");
    ASSERT_TRUE(WriteSetting({path}, *ParseSetting("Region", "Japan").setting).ok);
    UserSettings settings = LoadFrom(path);
    EXPECT_EQ(settings.GetRegion(), 2);
    EXPECT_EQ(settings.GetUsername(), "kim");
    EXPECT_EQ(settings.GetPassword(), "plain");
    EXPECT_NE(ReadFile(path).find("Other=kept"), std::string::npos) << ReadFile(path);
}

TEST(SettingsEditor, RemovingThePlainPassword) {
    const std::string path = WriteFile("[General]\nUsername=kim\nPassword=plain\nEmail%20Address=k@example.org\n");
    EXPECT_TRUE(HasPlainPassword({path}));
    SettingsWrite first = RemovePlainPassword({path});
    EXPECT_TRUE(first.ok && first.changed) << first.error;
    EXPECT_FALSE(HasPlainPassword({path}));
    // Searches the raw text, because the password itself must be gone from the disk. The word
    // "plain" stands nowhere else in the body, so any hit is the password.
    EXPECT_EQ(ReadFile(path).find("plain"), std::string::npos) << ReadFile(path);
    UserSettings settings = LoadFrom(path);
    EXPECT_EQ(settings.GetUsername(), "kim");
    EXPECT_EQ(settings.GetEmailAddress(), "k@example.org");
    EXPECT_EQ(settings.GetPassword(), "");

    // A second removal still succeeds; changed is what tells "removed" from "nothing to do".
    SettingsWrite again = RemovePlainPassword({path});
    EXPECT_TRUE(again.ok);
    EXPECT_FALSE(again.changed);

    // Nothing to remove from a file that is not there, and it is not created.
    const std::string missing = FreshPath();
    SettingsWrite none = RemovePlainPassword({missing});
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.changed);
    EXPECT_FALSE(fs::exists(missing));
}

TEST(SettingsEditor, AFileThatCannotBeWrittenIsAFailure) {
    // Its folder is a plain file, so neither the file nor its replacement can be made.
    const std::string blocker = WriteFile("not a folder");
    // A path below a plain file fails even for root, whereas a write-protected folder would not
    // stop root.
    const std::string path = blocker + "/settings.conf";
    SettingsWrite write = WriteSetting({path}, *ParseSetting("Region", "2").setting);
    EXPECT_FALSE(write.ok);
    // The message has to name the file, so the user knows which one could not be written.
    EXPECT_NE(write.error.find(path), std::string::npos) << write.error;
}
