/*
 * Runs the command-line program through the shell and checks what a user would see of it: exit
 * status, standard output and standard error. Apart from the usage test, the tests build archives
 * with the fixture helpers, pass the paths to Cli and compare the captured text, sometimes reading
 * the result again through SaveArchive in the test process. The expected statuses are 0 for
 * success, 1 for a file that cannot be read or written, and 2 for wrong arguments. The code page
 * test changes the settings file under XDG_CONFIG_HOME, which outlives a single run, so it removes
 * that file at its end.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ArchiveFixtures.h"
#include "archive/SaveArchive.h"

namespace {
// What one run left behind. A status of -1 means there was no normal exit, so it can match none of
// the expected statuses 0, 1 and 2.
struct CliRun {
    int status;
    std::string out, err;
};

// Pastes `arguments` unquoted into a shell command, so the shell splits them into words. Callers
// therefore put paths and values with spaces in single quotes, and neither may contain a single
// quote itself. The two output streams go to separate files, which lets a test check that results
// and error messages do not mix.
CliRun Cli(const std::string& arguments) {
    std::string dir = FreshFolder("cli");
    std::string command = "'" PENDREL_CLI "' " + arguments + " >'" + dir + "/out' 2>'" + dir + "/err'";
    // std::system gives a wait status, not an exit code: an exit with 1 usually arrives as 256,
    // hence the macros on the next line. If the shell reports a crash of the program, it does so
    // as 128 plus the signal number, which no test expects either.
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadWholeFile(dir + "/out"), ReadWholeFile(dir + "/err")};
}
} // namespace

TEST(ArchiveCli, InfoPrintsTheDescription) {
    // The folder for the archive is separate from the one Cli makes for its captured output, so
    // neither call disturbs the other's files.
    std::string dir = FreshFolder("cli-info");
    auto files = SampleSave();
    files.push_back({"UDATA/4d530004/orlininfo.xbx",
                     "Savename=Boss\r\nDescription=a%20b\r\nDate=20041115%2013%3a45%3a07\r\nCreator=Sam\r\n"
                     "CreatorEmail=s%40x\r\n"});
    ZipWithInfoZip(files, dir + "/s.zip", ZipMode::DeflatedNoFolders);
    SaveArchive archive;
    CliRun run = Cli("archive info '" + dir + "/s.zip'");
    // The error text is streamed into the failure message, so a failing run shows its cause in the
    // test log.
    EXPECT_EQ(run.status, 0) << run.err;
    // Compares the whole output, so a new, missing or reordered line fails here. The description's
    // values are percent-decoded: 13%3a45%3a07 prints as 13:45:07. Its Savename "Boss" wins over
    // the "Level 1" of the sample's own meta file. The fingerprint is computed in the test
    // process, which ties the program's number to the library's.
    EXPECT_EQ(run.out, "result: 0\n"
                       "game: Halo\n"
                       "title id: 4D530004\n"
                       "save: Boss\n"
                       "comments: a b\n"
                       "date: 20041115 13:45:07\n"
                       "creator: Sam\n"
                       "email: s@x\n"
                       "blocks: 6\n"
                       "fingerprint: " + std::to_string(archive.Fingerprint(dir + "/s.zip")) + "\n"
                       "title folder: UDATA/4d530004\n"
                       "save folder: UDATA/4d530004/00112233\n");

    WriteWholeFile(dir + "/bad.zip", "not a zip");
    run = Cli("archive info '" + dir + "/bad.zip'");
    // The exit status and the printed result are different numbers: the process ends with 1 for a
    // failure, while the result line says which kind, here 2 for a file that is no ZIP at all. The
    // explanation goes to standard error only, so standard output holds just the result line.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "result: 2\n");
    EXPECT_NE(run.err.find("This is not a valid Xbox save"), std::string::npos) << run.err;
}

TEST(ArchiveCli, DescriptionsAreReadAndWrittenInTheUsersCodePage) {
    std::string dir = FreshFolder("cli-codepage");
    auto files = SampleSave();
    files.push_back({"UDATA/4d530004/orlininfo.xbx", "Savename=%c6%e0%f0\r\nDescription=%e9\r\n"});
    ZipWithInfoZip(files, dir + "/s.zip", ZipMode::DeflatedNoFolders);
    // XDG_CONFIG_HOME has to be set before this test runs. The program started by Cli inherits the
    // same environment, so it looks for its settings where the test writes them.
    const std::filesystem::path conf = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Orlin" / "Pendrel.conf";
    std::filesystem::create_directories(conf.parent_path());
    // The same stored bytes are read under two settings. Byte c6 is U+00C6 in code page 1252 but
    // U+0416 in 1251, and e9 is U+00E9 or U+0439. The expected strings are UTF-8, which is what
    // the program prints.
    struct Case {
        const char* settings;
        const char* save;
        const char* comments;
    } cases[] = {
        {"", "\u00c6\u00e0\u00f0", "\u00e9"},                      // 1252 by default
        {"[General]\nCodePage=1251\n", "\u0416\u0430\u0440", "\u0439"},
    };
    for (const auto& c : cases) {
        // Rewrites the whole settings file before each run; the empty text of the first case
        // leaves CodePage unset, so the default applies.
        WriteWholeFile(conf, c.settings);
        CliRun run = Cli("archive info '" + dir + "/s.zip'");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("save: ") + c.save + "\ncomments: " + c.comments + "\n"),
                  std::string::npos)
            << c.settings << run.out;
    }
    // A name typed in goes into the file in the same code page.
    CliRun repack = Cli("archive repack '" + dir + "/s.zip' '" + dir + "/r.zip' --name '\u0416\u0443\u043a'");
    // The settings file still holds CodePage=1251 from the last case of the loop, and the repack
    // above and the info below both depend on it.
    EXPECT_EQ(repack.status, 0) << repack.err;
    CliRun info = Cli("archive info '" + dir + "/r.zip'");
    EXPECT_NE(info.out.find("save: \u0416\u0443\u043a\n"), std::string::npos) << info.out;
    // Reading the repacked file under the default page shows which bytes were stored. The typed
    // name is c6 f3 ea in 1251, and those bytes read as U+00C6 U+00F3 U+00EA in 1252. Had the name
    // been stored as UTF-8, this text would not appear.
    WriteWholeFile(conf, "");
    EXPECT_NE(Cli("archive info '" + dir + "/r.zip'").out.find("save: \u00c6\u00f3\u00ea\n"), std::string::npos);
    // Left in place, the file would still be read by later runs that share this configuration
    // folder.
    std::filesystem::remove(conf);
}

TEST(ArchiveCli, InfoPrintsControlCharactersEscaped) {
    std::string dir = FreshFolder("cli-info-escaped");
    auto files = SampleSave();
    files.push_back({"UDATA/4d530004/orlininfo.xbx",
                     "Savename=Boss%1b%5b2J\r\nDescription=line%0d%0anext%09tab\r\nCreator=%c2%9b31m\r\n"});
    ZipWithInfoZip(files, dir + "/s.zip", ZipMode::DeflatedNoFolders);
    CliRun run = Cli("archive info '" + dir + "/s.zip'");
    EXPECT_EQ(run.status, 0) << run.err;
    // The decoded name holds the escape byte 1b followed by "[2J", a terminal's clear-screen
    // sequence, and must print as the four characters \x1b and then [2J. The line break inside the
    // comments prints as \r\n, so one value cannot pass for two lines of output.
    EXPECT_NE(run.out.find("save: Boss\\x1b[2J\ncomments: line\\r\\nnext\\ttab\n"), std::string::npos) << run.out;
    // The file's bytes are Windows-1252: c2 9b is the text "\u00c2\u203a", no control character.
    EXPECT_NE(run.out.find("creator: \u00c2\u203a31m\n"), std::string::npos) << run.out;
    // Searches the entire output for a raw escape byte, so a second, unescaped copy of the name
    // elsewhere would also fail.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
}

TEST(ArchiveCli, RepackWithAndWithoutOptions) {
    std::string dir = FreshFolder("cli-repack");
    auto files = SampleSave();
    // The older description file has no name in it, so the save name expected below comes from the
    // sample's meta file.
    files.push_back({"gameid.ini", "Desc=old\r\nSavedBy=Lee\r\n"});
    ZipWithInfoZip(files, dir + "/s.zip", ZipMode::Deflated);
    SaveArchive archive;
    SaveDescription source, kept, changed;
    ASSERT_EQ(archive.ReadInfoAndClose(dir + "/s.zip", source), ArchiveResult::Valid);

    // Without options the description is carried over: comments and creator come from gameid.ini,
    // although the repacked archive is a new file.
    EXPECT_EQ(Cli("archive repack '" + dir + "/s.zip' '" + dir + "/kept.zip'").status, 0);
    ASSERT_EQ(archive.ReadInfoAndClose(dir + "/kept.zip", kept), ArchiveResult::Valid);
    EXPECT_EQ(kept.saveName, "Level 1");
    EXPECT_EQ(kept.comments, "old");
    EXPECT_EQ(kept.creator, "Lee");

    // The options replace only the fields they name, so the creator must still be Lee. The
    // comments contain an equals sign because descriptions are stored as Key=value lines, and the
    // second sign must not cut the value short.
    EXPECT_EQ(Cli("archive repack '" + dir + "/s.zip' '" + dir + "/named.zip' --name 'New name' --comments 'x=y'").status, 0);
    ASSERT_EQ(archive.ReadInfoAndClose(dir + "/named.zip", changed), ArchiveResult::Valid);
    EXPECT_EQ(changed.saveName, "New name");
    EXPECT_EQ(changed.comments, "x=y");
    EXPECT_EQ(changed.creator, "Lee");

    // The source is good and only the destination folder is missing, so the message has to speak
    // of writing, not of an invalid save.
    CliRun run = Cli("archive repack '" + dir + "/s.zip' '" + dir + "/no/such/out.zip'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
}

// Checks the split between status 0 for help and 2 for arguments that do not fit: no action, an
// unknown action, too few or too many files, an option without its value, an unknown option. The
// test creates none of the named archives, so the arguments alone have to decide.
TEST(ArchiveCli, UsageAndHelp) {
    struct Case {
        const char* arguments;
        int status;
    } cases[] = {
        {"archive --help", 0},         {"archive info --help", 0}, {"archive repack --help", 0},
        {"archive", 2},                {"archive list", 2},        {"archive info", 2},
        {"archive info a.zip b.zip", 2}, {"archive repack a.zip", 2}, {"archive repack a.zip b.zip --name", 2},
        {"archive repack a.zip b.zip --colour red", 2},
    };
    for (const Case& c : cases) {
        CliRun run = Cli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        if (c.status == 0) {
            // rfind with position 0 matches only at the very start, so this is a prefix test: help
            // must open standard output with the usage line.
            EXPECT_EQ(run.out.rfind("usage: pendrel-cli archive", 0), 0u) << c.arguments;
        }
    }
}

TEST(ArchiveCli, InfoListsEverySaveOfAnotherShape) {
    // The UDATA folder lies one level down, beside a readme, and holds three folders under one
    // title. Two have a savemeta.xbx and count as saves; 777777777777 has none and must be
    // reported as ignored, with a closing slash to mark a folder.
    std::string dir = FreshFolder("cli-info-many");
    std::vector<FixtureFile> files = {
        {"Halo 2 saves/readme.txt", "how to copy"},
        {"Halo 2 saves/UDATA/4d530004/titlemeta.xbx", MetaBytes("TitleName=Halo 2\r\n")},
        {"Halo 2 saves/UDATA/4d530004/AABBCCDDEEFF/savemeta.xbx", MetaBytes("Name=Level 5\r\n")},
        {"Halo 2 saves/UDATA/4d530004/AABBCCDDEEFF/d.bin", "five"},
        {"Halo 2 saves/UDATA/4d530004/001122334455/savemeta.xbx", MetaBytes("Name=Level 1\r\n")},
        {"Halo 2 saves/UDATA/4d530004/001122334455/d.bin", "one"},
        {"Halo 2 saves/UDATA/4d530004/777777777777/no-meta.bin", "not a save"},
    };
    ZipWithInfoZip(files, dir + "/h.zip", ZipMode::Deflated);
    CliRun run = Cli("archive info '" + dir + "/h.zip'");
    EXPECT_EQ(run.status, 0) << run.err;
    // The fixture lists AABBCCDDEEFF first, yet save 1 must be the one in 001122334455, so the
    // numbering does not follow the order of the fixture.
    const std::string head = "result: 0\n"
                             "saves: 2\n"
                             "ignored: Halo 2 saves/readme.txt\n"
                             "ignored: Halo 2 saves/UDATA/4d530004/777777777777/\n"
                             "\n"
                             "save 1 of 2\n"
                             "game: Halo 2\n"
                             "title id: 4D530004\n"
                             "save: Level 1\n";
    // Only the start is compared, because the lines that follow the save name are not fixed by
    // this test. Shorter output makes substr return less text, which fails the comparison without
    // throwing.
    EXPECT_EQ(run.out.substr(0, head.size()), head) << run.out;
    EXPECT_NE(run.out.find("title folder: Halo 2 saves/UDATA/4d530004\n"
                           "save folder: Halo 2 saves/UDATA/4d530004/001122334455\n"
                           "\n"
                           "save 2 of 2\n"
                           "game: Halo 2\n"
                           "title id: 4D530004\n"
                           "save: Level 5\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("save folder: Halo 2 saves/UDATA/4d530004/AABBCCDDEEFF\n"), std::string::npos) << run.out;

    // A plain folder copied off a console, and each refusal with its cause.
    for (const FixtureFile& file : SampleSave()) {
        // Cutting six characters turns UDATA/4d530004/00112233/x into console/4d530004/00112233/x,
        // so the program has to recognise title and save folders with no UDATA above them.
        std::filesystem::path path = dir + "/console/" + file.path.substr(6); // without "UDATA/"
        std::filesystem::create_directories(path.parent_path());
        WriteWholeFile(path, file.data);
    }
    run = Cli("archive info '" + dir + "/console'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("saves: 1\n\nsave 1 of 1\ngame: Halo\n"), std::string::npos) << run.out;
    // Paths in the output start with the name of the folder that was given, not with its full
    // location on disk.
    EXPECT_NE(run.out.find("save folder: console/4d530004/00112233\n"), std::string::npos) << run.out;

    ZipWithInfoZip({{"readme.txt", "r"}}, dir + "/none.zip", ZipMode::Deflated);
    auto tooLong = SampleSave();
    // 43 characters is one more than the longest name accepted, so this sits right at the limit.
    tooLong.push_back({"UDATA/4d530004/00112233/" + std::string(43, 'x'), "x"});
    ZipWithInfoZip(tooLong, dir + "/long.zip", ZipMode::Deflated);
    struct Case {
        std::string file, cause;
    } cases[] = {
        {"none.zip", "No UDATA folder and no title and save folders were found in it"},
        {"long.zip", "This name is longer than 42 characters: UDATA/4d530004/00112233/" + std::string(43, 'x')},
    };
    for (const Case& c : cases) {
        run = Cli("archive info '" + dir + "/" + c.file + "'");
        EXPECT_EQ(run.status, 1) << c.file;
        // These are readable ZIP files whose content is refused, which gives result 1; the file
        // that was no ZIP in the first test gives 2. The cause must not appear on standard output.
        EXPECT_EQ(run.out, "result: 1\n") << c.file;
        EXPECT_NE(run.err.find("This is not a valid Xbox save"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
    }
}
