// The Settings dialog's rules without its window: only changed values are written, each checked
// as `settings set` checks it, and a reload makes the running program use them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "settings/SettingsForm.h"

namespace fs = std::filesystem;

namespace {
// The names are fixed, so each test passes one of its own. Opening the stream empties an existing
// file, so text from an earlier run does not remain.
std::string WriteFile(const std::string& name, const std::string& body) {
    const std::string path = (fs::path(std::getenv("TMPDIR")) / name).string();
    std::ofstream(path) << body;
    return path;
}

// Turns a change into "key=value", such as "Region=2", so that a whole list of changes compares as
// plain strings whether a value holds a number or text.
std::string ValueText(const SettingValue& value) {
    if (const int* number = std::get_if<int>(&value.value))
        return value.key + "=" + std::to_string(*number);
    return value.key + "=" + std::get<std::string>(value.value);
}
} // namespace

TEST(SettingsForm, OnlyChangesAreCheckedAndWritten) {
    UserSettings settings;
    settings.LoadFromFile(WriteFile("form-show.conf", "[General]\nUsername=sam\nRegion=0\n"));
    // The form shows defaults as real values: the file has no CodePage, yet the field reads
    // "1252". Leaving such a field alone must not write it, so the checks below compare against
    // this copy.
    const SettingsForm shown = FormOf(settings);
    EXPECT_EQ(shown.region, kRegionAmerica);
    EXPECT_EQ(shown.username, "sam");
    EXPECT_EQ(shown.codePage, "1252");
    EXPECT_EQ(shown.scale, "") << "automatic";
    EXPECT_EQ(shown.databaseFolder, UserSettings::DefaultDatabaseFolder());
    EXPECT_EQ(shown.configUrl, UserSettings::DefaultConfigUrl());

    struct Case {
        const char* what;
        std::function<void(SettingsForm&)> edit;
        std::vector<std::string> changes; // written, in order
        bool refused;
    };
    // The default folder ends with a slash, and the second case depends on that: it cuts the last
    // character off.
    const std::string folder = shown.databaseFolder;
    // The order of the expected changes counts, since whole vectors are compared: Region comes
    // before Friendly Username. Values are trimmed before they are compared and written. A refusal
    // is all or nothing: with username "kim" and the relative image "mu.img", not even the good
    // name is among the changes.
    const Case cases[] = {
        {"nothing edited", [](SettingsForm&) {}, {}, false},
        {"the folder without its last slash is the same folder",
         [&](SettingsForm& f) { f.databaseFolder = folder.substr(0, folder.size() - 1); }, {}, false},
        {"blanks around an address are not a change", [](SettingsForm& f) { f.configUrl = "  " + f.configUrl + " "; },
         {}, false},
        {"region and a name", [](SettingsForm& f) { f.region = kRegionJapan; f.friendlyUsername = "Sam S"; },
         {"Region=2", "Friendly Username=Sam S"}, false},
        {"a new folder and image, trimmed",
         [](SettingsForm& f) { f.databaseFolder = " /srv/saves/ "; f.cardImage = "~/cards/mu.img"; },
         {"DatabaseFolder=/srv/saves/", "CardImage=~/cards/mu.img"}, false},
        {"an emptied address restores the default", [](SettingsForm& f) { f.configUrl = ""; }, {"ConfigUrl="}, false},
        {"a code page", [](SettingsForm& f) { f.codePage = " 932"; }, {"CodePage=932"}, false},
        {"a code page that is none", [](SettingsForm& f) { f.codePage = "7"; }, {}, true},
        {"a scale", [](SettingsForm& f) { f.scale = "150 "; }, {"Scale=150"}, false},
        {"a scale out of range", [](SettingsForm& f) { f.scale = "20"; }, {}, true},
        {"a relative folder", [](SettingsForm& f) { f.databaseFolder = "saves"; }, {}, true},
        {"an address that is not http", [](SettingsForm& f) { f.configUrl = "ftp://example.com/c.txt"; }, {}, true},
        {"a relative image refuses the good name beside it too",
         [](SettingsForm& f) { f.username = "kim"; f.cardImage = "mu.img"; }, {}, true},
        {"a name of 256 characters", [](SettingsForm& f) { f.username = std::string(256, 'x'); }, {}, true},
    };
    for (const Case& c : cases) {
        // Every case edits a new copy, so edits do not add up from one case to the next.
        SettingsForm edited = shown;
        c.edit(edited);
        const SettingsFormCheck check = CheckSettingsForm(shown, edited);
        std::vector<std::string> written;
        for (const SettingValue& value : check.changes)
            written.push_back(ValueText(value));
        EXPECT_EQ(written, c.changes) << c.what;
        EXPECT_EQ(!check.errors.empty(), c.refused) << c.what;
    }
}

// Follows the whole path of an edit: load, fill the form, check it against the unedited form,
// write the changes, then reload the same object.
TEST(SettingsForm, WrittenChangesReachARunningProgramOnReload) {
    const std::string path = WriteFile("form-reload.conf", "[General]\nUsername=sam\nWebsiteUrl=http://w.example/\n");
    UserSettings settings;
    settings.LoadFromFile(path);
    // Reload takes no path, so the object must have kept the one it loaded from.
    ASSERT_EQ(settings.SourceFile(), path);
    SettingsForm edited = FormOf(settings);
    edited.username = "kim";
    // The file has no Region, so the form starts at the default, Europe, and America counts as a
    // change.
    edited.region = kRegionAmerica;
    edited.databaseFolder = "/srv/pc-saves";
    const SettingsFormCheck check = CheckSettingsForm(FormOf(settings), edited);
    ASSERT_TRUE(check.errors.empty());
    const SettingsWrite write = WriteSettings(SettingsTarget{path}, check.changes);
    ASSERT_TRUE(write.ok) << write.error;

    // Workers keep reading while the reload replaces the values (TSan watches this).
    std::atomic<bool> stop{false};
    // The thread must be joined before the test returns, because destroying a joinable std::thread
    // ends the program. So no ASSERT, which returns early, belongs between here and the join.
    std::thread reader([&] {
        while (!stop)
            (void)settings.GetUsername().size();
    });
    settings.Reload();
    stop = true;
    reader.join();
    EXPECT_EQ(settings.GetUsername(), "kim");
    EXPECT_EQ(settings.GetRegion(), kRegionAmerica);
    // Written without a last slash; the getter adds it.
    EXPECT_EQ(settings.GetDatabaseFolder(), "/srv/pc-saves/");
    EXPECT_EQ(settings.GetWebsiteUrl(), "http://w.example/") << "a value the dialog did not change stays";
    EXPECT_EQ(settings.GetConfigUrl(), UserSettings::DefaultConfigUrl()) << "a default stays a default";
    EXPECT_EQ(settings.GetOrigin(SettingsKey::ConfigUrl), SettingOrigin::Default);
}

TEST(SettingsForm, PlainPasswordOnlyWithinTheLimits) {
    const std::string path = WriteFile("form-password.conf", "[General]\nUsername=sam\n");
    // One character over the limit of 255. The write must fail and, as the next check shows, leave
    // no password behind.
    EXPECT_FALSE(WritePlainPassword(SettingsTarget{path}, std::string(256, 'p')).ok);
    EXPECT_FALSE(HasPlainPassword(SettingsTarget{path}));
    // Without quoting, the comma would make the stored value a list, which is refused on loading.
    ASSERT_TRUE(WritePlainPassword(SettingsTarget{path}, "Pw, with a comma").ok);
    UserSettings settings;
    settings.LoadFromFile(path);
    EXPECT_EQ(settings.GetPassword(), "Pw, with a comma");
    EXPECT_EQ(settings.GetUsername(), "sam");
}
