/*
 * Loads small settings files and checks what each getter then gives, and for many keys also which
 * origin is reported. A test writes the text of a [General] section into a fresh file, loads it
 * into its own UserSettings and compares, often from a table of cases. Bad values never fail a
 * load: the setting falls back to its default and its origin becomes Refused. Most tests share
 * nothing, but the code page belongs to the process and the user's own file to the run, so the
 * tests that change them set the state they need. The run has to provide TMPDIR, HOME,
 * XDG_CONFIG_HOME and XDG_DATA_HOME.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "resources/CodePage.h"
#include "settings/UserSettings.h"

namespace fs = std::filesystem;

namespace {
// Gives every file a new name, so no case can read the file of an earlier one.
int fileCount = 0;

// A settings file as a user or an older installation would have written it by hand.
std::string WriteSettings(const std::string& body) {
    // TMPDIR must be set, since getenv's result goes straight into a path, which cannot be made
    // from null.
    fs::path path = fs::path(std::getenv("TMPDIR")) / ("settings" + std::to_string(++fileCount) + ".conf");
    std::ofstream(path) << "[General]\n" << body;
    return path.string();
}

// Sets no password source, so GetPassword gives the plain value of the file.
UserSettings LoadText(const std::string& body) {
    UserSettings settings;
    settings.LoadFromFile(WriteSettings(body));
    return settings;
}
} // namespace

TEST(UserSettings, NoFileLeavesTheDefaults) {
    UserSettings settings;
    EXPECT_FALSE(settings.IsLoaded());
    // A missing file is no error: the object counts as loaded and all its values are defaults.
    settings.LoadFromFile((fs::path(std::getenv("TMPDIR")) / "missing.conf").string());
    EXPECT_TRUE(settings.IsLoaded());
    EXPECT_EQ(settings.GetRegion(), 1);
    EXPECT_EQ(settings.GetUsername(), "");
    EXPECT_EQ(settings.GetFriendlyUsername(), "");
    EXPECT_EQ(settings.GetPassword(), "");
    EXPECT_EQ(settings.GetEmailAddress(), "");
    EXPECT_TRUE(settings.GetConfigUrl().starts_with("http://"));
    EXPECT_TRUE(settings.GetConfigUrl().ends_with("/Ostrel/Ostrel_EU_ENG.txt"));
    EXPECT_FALSE(settings.GetWebsiteUrl().empty());
    EXPECT_EQ(settings.GetDatabaseFolder(), std::string(std::getenv("XDG_DATA_HOME")) + "/Pendrel/Saves/");
    EXPECT_EQ(settings.GetCardImage(), "");
}

TEST(UserSettings, RegionMustBeAWholeNumberFromZeroToTwo) {
    struct Case {
        const char* stored;
        int region;
    };
    // The whole text has to be the number, so "2.0", "0x2" and the list "1, 2" are refused like
    // "7" and "-1". Each of these gives region 1, the default.
    const Case cases[] = {
        {"0", 0}, {"1", 1}, {"2", 2}, {"7", 1}, {"-1", 1}, {"Japan", 1}, {"2.0", 1}, {"", 1}, {"0x2", 1}, {"1, 2", 1},
    };
    for (const auto& c : cases) {
        UserSettings settings = LoadText(std::string("Region=") + c.stored + "\n");
        EXPECT_EQ(settings.GetRegion(), c.region) << c.stored;
    }
    EXPECT_STREQ(RegionName(0), "America");
    EXPECT_STREQ(RegionName(1), "Europe");
    EXPECT_STREQ(RegionName(2), "Japan");
    // A number outside 0 to 2 gets the default region's name, in line with how the setting itself
    // falls back.
    EXPECT_STREQ(RegionName(7), "Europe");
}

TEST(UserSettings, StringsLongerThan255CharactersAreIgnored) {
    const std::string at = std::string(255, 'n');
    const std::string over = std::string(256, 'n');
    // 255 characters of two bytes each are still 255 characters.
    std::string wide;
    // 255 characters of two bytes make 510 bytes. That this value is accepted shows the limit
    // counts characters; a count of bytes would refuse it.
    for (int i = 0; i < 255; ++i)
        wide += "\xC3\xA9";
    UserSettings settings = LoadText("Friendly%20Username=" + over + "\nEmail%20Address=" + at + "\nUsername=" + wide +
                                     "\nPassword=" + over + "\n");
    EXPECT_EQ(settings.GetFriendlyUsername(), "");
    EXPECT_EQ(settings.GetEmailAddress(), at);
    EXPECT_EQ(settings.GetUsername(), wide);
    EXPECT_EQ(settings.GetPassword(), "");
}

TEST(UserSettings, ValuesAreTakenAsTheyStand) {
    // The quotes around the password belong to the file format and are dropped, while "=" and ";"
    // inside them stay part of the value.
    UserSettings settings = LoadText("Region=0\nFriendly%20Username=Sam Orr\nEmail%20Address=sam@example.org\n"
                                     "Username=sam\nPassword=\"p=ss;word\"\n");
    EXPECT_EQ(settings.GetRegion(), 0);
    EXPECT_EQ(settings.GetFriendlyUsername(), "Sam Orr");
    EXPECT_EQ(settings.GetEmailAddress(), "sam@example.org");
    EXPECT_EQ(settings.GetUsername(), "sam");
    EXPECT_EQ(settings.GetPassword(), "p=ss;word");
}

TEST(UserSettings, ProgramSettingsOverrideTheirDefaults) {
    // An empty WebsiteUrl counts as not set and gives the default. In DatabaseFolder a leading "~"
    // becomes HOME and a slash is added at the end, so file names can be appended to it directly.
    UserSettings settings = LoadText("ConfigUrl=https://svc.example.net/cfg.txt\nWebsiteUrl=\n"
                                     "DatabaseFolder=~/MySaves\nCardImage=/images/card.bin\n");
    EXPECT_EQ(settings.GetConfigUrl(), "https://svc.example.net/cfg.txt");
    EXPECT_EQ(settings.GetWebsiteUrl(), UserSettings::DefaultWebsiteUrl());
    EXPECT_EQ(settings.GetDatabaseFolder(), std::string(std::getenv("HOME")) + "/MySaves/");
    EXPECT_EQ(settings.GetCardImage(), "/images/card.bin");
}

TEST(UserSettings, PasswordComesThroughItsSource) {
    // Gives a result that depends on both arguments: without the user name "sam" and a plain value
    // it returns nothing. Getting "word" from "drow" therefore proves that the settings passed
    // both to the source and used its answer.
    struct Reversing : PasswordSource {
        std::optional<std::string> ReadPassword(const std::string& username,
                                                const std::optional<std::string>& plain) const override {
            if (username != "sam" || !plain)
                return std::nullopt;
            return std::string(plain->rbegin(), plain->rend());
        }
    };
    std::string file = WriteSettings("Username=sam\nPassword=drow\n");
    UserSettings settings;
    settings.SetPasswordSource(std::make_shared<Reversing>());
    settings.LoadFromFile(file);
    EXPECT_EQ(settings.GetPassword(), "word");

    // The same file without a source gives the stored text unchanged, so the reversal above came
    // from the source.
    UserSettings plain;
    plain.LoadFromFile(file);
    EXPECT_EQ(plain.GetPassword(), "drow");
}

TEST(UserSettings, LoadReadsTheUsersFileOnceAndNeverWritesIt) {
    fs::path file = fs::path(std::getenv("XDG_CONFIG_HOME")) / "Orlin" / "Pendrel.conf";
    fs::create_directories(file.parent_path());
    const std::string text = "[General]\nRegion=2\nUsername=kim\n";
    std::ofstream(file) << text;

    UserSettings settings;
    settings.Load();
    EXPECT_EQ(settings.GetRegion(), 2);
    EXPECT_EQ(settings.GetUsername(), "kim");
    std::ifstream in(file);
    // The bytes must be exactly those written above; a load that saved defaults or reordered the
    // keys would show here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

    // The file now differs, but a second Load on the same object must not read it again: region 2
    // and "kim" stay.
    std::ofstream(file) << "[General]\nRegion=0\nUsername=lee\n";
    settings.Load();
    EXPECT_EQ(settings.GetRegion(), 2);
    EXPECT_EQ(settings.GetUsername(), "kim");
}

TEST(UserSettings, EachValueSaysWhereItCameFrom) {
    struct Case {
        std::string body;
        const char* key;
        SettingOrigin origin;
    };
    // Refused means a value was there but not usable, Default that there was none. Empty values
    // differ by key: an empty email address is a valid setting from the file, while an empty
    // ConfigUrl counts as not set. "a, b" without quotes is refused, as the comma makes it a list.
    const Case cases[] = {
        {"Region=2\n", SettingsKey::Region, SettingOrigin::SettingsFile},
        {"Region=7\n", SettingsKey::Region, SettingOrigin::Refused},
        {"Username=kim\n", SettingsKey::Region, SettingOrigin::Default},
        {"Friendly%20Username=" + std::string(300, 'n') + "\n", SettingsKey::FriendlyUsername, SettingOrigin::Refused},
        {"Email%20Address=\n", SettingsKey::EmailAddress, SettingOrigin::SettingsFile},
        {"Username=a, b\n", SettingsKey::Username, SettingOrigin::Refused},
        {"Password=pw\n", SettingsKey::Password, SettingOrigin::SettingsFile},
        {"Password=" + std::string(256, 'p') + "\n", SettingsKey::Password, SettingOrigin::Refused},
        {"Region=1\n", SettingsKey::Password, SettingOrigin::Default},
        {"ConfigUrl=\n", SettingsKey::ConfigUrl, SettingOrigin::Default},
        {"ConfigUrl=https://svc.example.net/c.txt\n", SettingsKey::ConfigUrl, SettingOrigin::SettingsFile},
        {"CardImage=~/card.bin\n", SettingsKey::CardImage, SettingOrigin::SettingsFile},
        {"Region=1\n", SettingsKey::DatabaseFolder, SettingOrigin::Default},
    };
    for (const auto& c : cases) {
        const std::string file = WriteSettings(c.body);
        UserSettings settings;
        settings.LoadFromFile(file);
        EXPECT_EQ(settings.GetOrigin(c.key), c.origin) << c.key << " from " << c.body;
        EXPECT_EQ(settings.GetSourceName(), file);
    }
}

TEST(UserSettings, CodePageMustBeOneTheConverterKnows) {
    struct Case {
        std::string body;
        int codePage;
        SettingOrigin origin;
    };
    // A refused code page gives 1252, the same as none at all, so the origin is what tells the two
    // apart. Spaces around a quoted number are allowed, a prefix as in "cp1251" is not.
    const Case cases[] = {
        {"", 1252, SettingOrigin::Default},
        {"CodePage=1250\n", 1250, SettingOrigin::SettingsFile},
        {"CodePage=932\n", 932, SettingOrigin::SettingsFile},
        {"CodePage=\" 1251 \"\n", 1251, SettingOrigin::SettingsFile},
        {"CodePage=65001\n", 1252, SettingOrigin::Refused},
        {"CodePage=37\n", 1252, SettingOrigin::Refused},
        {"CodePage=12345\n", 1252, SettingOrigin::Refused},
        {"CodePage=cp1251\n", 1252, SettingOrigin::Refused},
        {"CodePage=1251, 1252\n", 1252, SettingOrigin::Refused},
    };
    for (const auto& c : cases) {
        const UserSettings settings = LoadText(c.body);
        EXPECT_EQ(settings.GetCodePage(), c.codePage) << c.body;
        EXPECT_EQ(settings.GetOrigin(SettingsKey::CodePage), c.origin) << c.body;
    }
    // Only the process-wide settings set the process's code page.
    EXPECT_EQ(TextCodePage(), kDefaultCodePage);
    // Loading the shared instance also switches the converter for the whole process. In code page
    // 1251 the letter U+0416 is the single byte C6. The last line puts the default back, as later
    // tests run in the same process.
    UserSettings::Instance().LoadFromFile(WriteSettings("CodePage=1251\n"));
    EXPECT_EQ(TextCodePage(), 1251);
    EXPECT_EQ(TextToCodePage("\u0416"), "\xC6");
    SetTextCodePage(kDefaultCodePage);
}

TEST(UserSettings, ScaleIsAPercentFromFiftyToFourHundredOrAutomatic) {
    struct Case {
        std::string body;
        int percent; // 0: automatic
        SettingOrigin origin;
    };
    // Both ends, 50 and 400, are allowed, and so is a percent sign. Automatic means GetScale holds
    // no value; 0 can stand for that here because it lies outside the range.
    const Case cases[] = {
        {"", 0, SettingOrigin::Default},
        {"Scale=\n", 0, SettingOrigin::Default},
        {"Scale=150\n", 150, SettingOrigin::SettingsFile},
        {"Scale=\"200%\"\n", 200, SettingOrigin::SettingsFile},
        {"Scale=50\n", 50, SettingOrigin::SettingsFile},
        {"Scale=400\n", 400, SettingOrigin::SettingsFile},
        {"Scale=40\n", 0, SettingOrigin::Refused},
        {"Scale=1000\n", 0, SettingOrigin::Refused},
        {"Scale=big\n", 0, SettingOrigin::Refused},
        {"Scale=100, 200\n", 0, SettingOrigin::Refused},
    };
    for (const auto& c : cases) {
        const UserSettings settings = LoadText(c.body);
        EXPECT_EQ(settings.GetScale().value_or(0), c.percent) << c.body;
        EXPECT_EQ(settings.GetOrigin(SettingsKey::Scale), c.origin) << c.body;
    }
}

TEST(UserSettings, TheKeptItemsBoundAndThePanesOrdersAreRead) {
    struct Case {
        const char* stored;
        int items, days;
        const char* pcDatabaseOrder;
        const char* onlineOrder;
    };
    // Every setting falls back by itself. Zero items and 5000 days are refused and give 100 and
    // 30, and the unknown order "rank" gives an empty text while the "name" beside it is kept.
    const Case cases[] = {
        {"", 100, 30, "", ""},
        {"RecentItems=500\nRecentDays=7\n", 500, 7, "", ""},
        {"RecentItems=0\nRecentDays=5000\n", 100, 30, "", ""},
        {"PcDatabaseOrder=date\nOnlineOrder=size\n", 100, 30, "date", "size"},
        {"PcDatabaseOrder=name\nOnlineOrder=rank\n", 100, 30, "name", ""},
    };
    for (const Case& c : cases) {
        const UserSettings settings = LoadText(c.stored);
        EXPECT_EQ(settings.GetRecentItems(), c.items) << c.stored;
        EXPECT_EQ(settings.GetRecentDays(), c.days) << c.stored;
        EXPECT_EQ(settings.GetPcDatabaseOrder(), c.pcDatabaseOrder) << c.stored;
        EXPECT_EQ(settings.GetOnlineOrder(), c.onlineOrder) << c.stored;
    }
}
