// pendrel-cli --ftp on a server with a console's quirks: the card commands give what they give
// on a card holding the same saves (list, names, pictures, export byte for byte), an import
// leaves the archive's files on the server byte for byte and no "~" folder, a delete removes the
// save; the commands on a FATX volume's blocks are refused; the password is never printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "CardCliSupport.h"
#include "ConsoleFtpServer.h"
#include "TestFiles.h"
#include "archive/ArchiveReader.h"
#include "card/CardService.h"
#include "savestore/FtpSaveStore.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> ArchiveFiles(const std::string& path) {
    ArchiveReader reader;
    std::map<std::string, std::string> files;
    EXPECT_TRUE(reader.Open(path)) << path;
    for (size_t i = 0; i < reader.Entries().size(); ++i)
        if (std::optional<std::string> data = reader.ReadEntry(i))
            files[reader.Entries()[i].name] = *data;
    return files;
}

bool AnyLeftover(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().front() == '~')
            return true;
    return false;
}

} // namespace

TEST(ConsoleCli, TheCardCommandsOnAConsoleGiveWhatTheyGiveOnACard) {
    const fs::path root = fs::path(::testing::TempDir()) / "console-cli";
    fs::remove_all(root);
    fs::create_directories(root / "E");
    for (const auto style : {ConsoleFtpServer::Style::Unix, ConsoleFtpServer::Style::Dos}) {
        SCOPED_TRACE(style == ConsoleFtpServer::Style::Unix ? "unix listing" : "dos listing");
        fs::remove_all(root / "E/UDATA");
        ConsoleFtpServer server(root, style);
        if (server.Port() == 0)
            GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
        const auto ftp = [&](std::vector<std::string> args) {
            args.insert(args.begin(), {"--ftp", server.Url()});
            return Cli(args);
        };
        // The demo card's saves, imported onto a card and onto the console alike.
        const std::string demo = FreshImagePath("console-demo.img"), card = FreshImagePath("console-card.img");
        const std::string zips = TempPath("console-zips");
        fs::remove_all(zips);
        ASSERT_EQ(Cli({"image", "demo", demo}).status, 0);
        ASSERT_EQ(Cli({"--image", demo, "card", "export-all", zips}).status, 0);
        ASSERT_EQ(Cli({"image", "create", card}).status, 0);
        ASSERT_EQ(Cli({"--image", card, "card", "format", "--yes"}).status, 0);
        for (const auto& zip : fs::directory_iterator(zips)) {
            ASSERT_EQ(Cli({"--image", card, "card", "import", zip.path().string()}).status, 0);
            CliRun imported = ftp({"card", "import", zip.path().string()});
            ASSERT_EQ(imported.status, 0) << imported.err;
            EXPECT_EQ(imported.out.find("xbox:xbox"), std::string::npos);
        }
        EXPECT_FALSE(AnyLeftover(root / "E/UDATA")) << "no ~ folder or file is left";
        // The archive's save files lie on the server byte for byte.
        const std::string one = (fs::path(zips) / "54430002-A0B1C2D3E4F5.zip").string();
        const std::map<std::string, std::string> archived = ArchiveFiles(one);
        const std::map<std::string, std::string> served = FilesBelow(root / "E");
        for (const auto& [name, bytes] : archived)
            if (name.find("/A0B1C2D3E4F5/") != std::string::npos) {
                EXPECT_EQ(served.at(name), bytes) << name;
            }

        CliRun list = ftp({"card", "list", "--tsv"});
        ASSERT_EQ(list.status, 0) << list.err;
        // The saves of a title come in the order the folder lists them, which is the store's own.
        std::vector<std::string> onConsole = SplitLines(list.out);
        std::vector<std::string> onCard = SplitLines(Cli({"--image", card, "card", "list", "--tsv"}).out);
        // The card's lines end in its folders' stamps, which a console's FTP server does not give.
        for (std::string& line : onCard)
            line = line.substr(0, line.rfind('\t', line.rfind('\t') - 1)) + "\t\t";
        std::sort(onConsole.begin(), onConsole.end());
        std::sort(onCard.begin(), onCard.end());
        EXPECT_EQ(onConsole, onCard) << "titles, saves, names and blocks";
        ASSERT_GE(Rows(list.out).size(), 10u);

        for (const std::vector<std::string>& picture : {std::vector<std::string>{"4d530015"},
                                                       std::vector<std::string>{"4d530015", "3A1F0C9B2E44"}}) {
            const std::string fromConsole = TempPath("console-picture.png"), fromCard = TempPath("card-picture.png");
            fs::remove(fromConsole);
            fs::remove(fromCard);
            std::vector<std::string> a{"card", "picture"}, b{"--image", card, "card", "picture"};
            a.insert(a.end(), picture.begin(), picture.end());
            b.insert(b.end(), picture.begin(), picture.end());
            a.push_back(fromConsole);
            b.push_back(fromCard);
            CliRun shown = ftp(a);
            ASSERT_EQ(shown.status, 0) << shown.err;
            ASSERT_EQ(Cli(b).status, 0);
            EXPECT_EQ(ReadWholeFile(fromConsole), ReadWholeFile(fromCard)) << "the same picture";
        }

        const std::string fromConsole = TempPath("console-export.zip"), fromCard = TempPath("card-export.zip");
        fs::remove(fromConsole);
        fs::remove(fromCard);
        CliRun exported = ftp({"card", "export", "4d530015", "3A1F0C9B2E44", fromConsole});
        ASSERT_EQ(exported.status, 0) << exported.err;
        ASSERT_EQ(Cli({"--image", card, "card", "export", "4d530015", "3A1F0C9B2E44", fromCard}).status, 0);
        EXPECT_EQ(ArchiveFiles(fromConsole), ArchiveFiles(fromCard)) << "the export, byte for byte";

        CliRun described = ftp({"card", "describe", "4d530015", "3A1F0C9B2E44", "--name", "Renamed on the console"});
        ASSERT_EQ(described.status, 0) << described.err;
        EXPECT_NE(ftp({"card", "list", "--tsv"}).out.find("Renamed on the console"), std::string::npos);

        CliRun deleted = ftp({"card", "delete", "4d530015", "3A1F0C9B2E44", "--yes"});
        ASSERT_EQ(deleted.status, 0) << deleted.err;
        EXPECT_FALSE(fs::exists(root / "E/UDATA/4d530015/3A1F0C9B2E44"));
        EXPECT_TRUE(fs::exists(root / "E/UDATA/4d530015/8C27D1E05B13")) << "the other save stays";
        EXPECT_FALSE(AnyLeftover(root / "E/UDATA"));

        for (const char* blocks : {"check", "format", "backup"}) {
            CliRun refused = ftp({"card", blocks, TempPath("x.img")});
            EXPECT_NE(refused.status, 0) << blocks;
            EXPECT_NE(refused.err.find("works only on a FATX volume"), std::string::npos) << refused.err;
        }
        // The same tree as a local folder.
        CliRun local = Cli({"--folder", (root / "E").string(), "card", "list", "--tsv"});
        ASSERT_EQ(local.status, 0) << local.err;
        EXPECT_EQ(local.out, ftp({"card", "list", "--tsv"}).out);
    }
}

TEST(ConsoleCard, ARefreshReadsTheMetaAndDescriptionFilesOnlyNeverWholeSaves) {
    const fs::path root = fs::path(::testing::TempDir()) / "console-refresh";
    fs::remove_all(root);
    const std::string data(64 * 1024, 'd');
    uint64_t small = 0;
    for (int t = 0; t < 10; ++t) {
        const fs::path title = root / "E/UDATA" / ("4d5300" + std::to_string(10 + t));
        fs::create_directories(title);
        const std::string titleMeta = "\xFF\xFET\0i\0t\0l\0e\0N\0a\0m\0e\0=\0G\0\r\0\n\0";
        std::ofstream(title / "TitleMeta.xbx", std::ios::binary) << titleMeta;
        small += titleMeta.size();
        for (int s = 0; s < 10; ++s) {
            const fs::path save = title / ("00000000000" + std::to_string(s));
            fs::create_directories(save);
            const std::string saveMeta = "\xFF\xFEN\0a\0m\0e\0=\0S\0\r\0\n\0";
            std::ofstream(save / "SaveMeta.xbx", std::ios::binary) << saveMeta;
            std::ofstream(save / "save.dat", std::ios::binary) << data;
            small += saveMeta.size();
        }
    }
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix);
    if (server.Port() == 0)
        GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
    std::string error;
    auto client = std::make_unique<FtpClient>(*ParseFtpAddress(server.Url(), error));
    FtpClient& traffic = *client;
    CardService console(std::make_unique<FtpSaveStore>(std::move(client)));
    CardContents contents;
    ASSERT_EQ(console.Refresh(contents), CardResult::Done);
    size_t saves = 0;
    for (const CardTitle& t : contents.titles)
        saves += t.saves.size();
    EXPECT_EQ(saves, 100u);
    // Listings are a few kilobytes; one save's data file alone is 64 KiB.
    EXPECT_LT(traffic.Counters().bytesRead, small + 64 * 1024) << "no save's data is downloaded";
    std::printf("console refresh of 100 saves: %llu commands, %llu bytes read (meta files %llu bytes)\n",
                (unsigned long long)traffic.Counters().commands, (unsigned long long)traffic.Counters().bytesRead,
                (unsigned long long)small);
}

namespace {
// A title with two saves as a console writes them: meta files, data, no description file.
void WriteTwoSaves(const fs::path& udata, const std::string& data) {
    const fs::path title = udata / "4d530004";
    fs::create_directories(title);
    std::ofstream(title / "TitleMeta.xbx", std::ios::binary) << std::string("\xFF\xFET\0i\0t\0l\0e\0N\0a\0m\0e\0=\0G\0\r\0\n\0", 28);
    for (const char* save : {"AAAA00000001", "AAAA00000002"}) {
        fs::create_directories(title / save);
        std::ofstream(title / save / "SaveMeta.xbx", std::ios::binary)
            << std::string("\xFF\xFEN\0a\0m\0e\0=\0S\0\r\0\n\0", 18);
        std::ofstream(title / save / "save.dat", std::ios::binary) << data << save;
    }
}

std::string SaveName(const std::string& tsv, const std::string& save) {
    for (const Row& row : Rows(tsv))
        if (row.kind == "save" && row.save == save)
            return row.name;
    return "(no save " + save + ")";
}
} // namespace

TEST(ConsoleCli, WhatADeleteOverwriteOrRenameTakesFromAConsoleOrFolderGoesBackOntoItOnly) {
    const fs::path root = fs::path(::testing::TempDir()) / "console-undo";
    fs::remove_all(root);
    const fs::path other = root / "other/E";
    WriteTwoSaves(other / "UDATA", "newer");
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix);
    if (server.Port() == 0)
        GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
    // The same save with other data, to overwrite with.
    const std::string newer = TempPath("console-undo-newer.zip");
    fs::remove(newer);
    ASSERT_EQ(Cli({"--folder", other.string(), "card", "export", "4d530004", "AAAA00000001", newer}).status, 0);

    const std::string url = "ftp://xbox:xbox@127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        const char* what;
        std::vector<std::string> source, elsewhere; // this tree, and another store on the same files
    } cases[] = {
        {"ftp", {"--ftp", url + "/E"}, {"--folder", (root / "E").string()}},
        {"folder", {"--folder", (root / "E").string()}, {"--ftp", url + "/E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "E");
        WriteTwoSaves(root / "E/UDATA", "older");
        const std::map<std::string, std::string> before = FilesBelow(root / "E");
        const auto on = [](const std::vector<std::string>& source, std::vector<std::string> args) {
            args.insert(args.begin(), source.begin(), source.end());
            return Cli(args);
        };
        const auto run = [&](std::vector<std::string> args) { return on(c.source, std::move(args)); };
        const auto undo = [&] {
            CliRun undone = run({"card", "undo"});
            EXPECT_EQ(undone.status, 0) << undone.err;
            EXPECT_EQ(FilesBelow(root / "E"), before) << "the saves as they were";
        };

        // A rename is of that save alone, and goes back.
        CliRun renamed = run({"card", "describe", "4d530004", "AAAA00000001", "--name", "Renamed One"});
        ASSERT_EQ(renamed.status, 0) << renamed.err;
        const std::string listed = run({"card", "list", "--tsv"}).out;
        EXPECT_EQ(SaveName(listed, "AAAA00000001"), "Renamed One");
        EXPECT_EQ(SaveName(listed, "AAAA00000002"), "S") << "its sibling keeps its name";
        EXPECT_FALSE(fs::exists(root / "E/UDATA/4d530004/orlininfo.xbx"));
        undo();

        CliRun deleted = run({"card", "delete", "4d530004", "AAAA00000002", "--yes"});
        ASSERT_EQ(deleted.status, 0) << deleted.err;
        const std::string kept = Cli({"recent", "list"}).out;
        EXPECT_EQ(kept.substr(0, 2), "1\t");
        EXPECT_NE(kept.substr(0, kept.find('\n')).find("Undo delete of \"S\""), std::string::npos) << kept;
        // Not onto another store, though it holds the same files.
        CliRun refused = on(c.elsewhere, {"card", "undo"});
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.err.find("nothing taken from this card"), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(root / "E/UDATA/4d530004/AAAA00000002"));
        undo();

        CliRun overwritten = run({"card", "import", newer, "--yes"});
        ASSERT_EQ(overwritten.status, 0) << overwritten.err;
        EXPECT_NE(FilesBelow(root / "E"), before);
        undo();

        // A whole title's saves come back together.
        ASSERT_EQ(run({"card", "delete", "4d530004", "--yes"}).status, 0);
        EXPECT_FALSE(fs::exists(root / "E/UDATA/4d530004"));
        undo();

        CliRun nothing = run({"card", "undo"});
        EXPECT_NE(nothing.status, 0);
        EXPECT_NE(nothing.err.find("nothing taken from this card"), std::string::npos) << nothing.err;
    }
}

TEST(ConsoleCli, TheNextWritingRunFinishesEveryTitlesCutWritesAndSaysSoAReadChangesNothing) {
    const fs::path root = fs::path(::testing::TempDir()) / "console-cut";
    fs::remove_all(root);
    // A save of another title to import.
    const fs::path other = root / "other/E";
    WriteTwoSaves(other / "UDATA", "other");
    fs::rename(other / "UDATA/4d530004", other / "UDATA/4d530099");
    const std::string halo = TempPath("console-cut-other.zip");
    fs::remove(halo);
    ASSERT_EQ(Cli({"--folder", other.string(), "card", "export", "4d530099", "AAAA00000001", halo}).status, 0);
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Dos);
    if (server.Port() == 0)
        GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
    const std::string url = "ftp://xbox:xbox@127.0.0.1:" + std::to_string(server.Port()) + "/E";
    for (const std::vector<std::string>& source :
         {std::vector<std::string>{"--ftp", url}, std::vector<std::string>{"--folder", (root / "E").string()}}) {
        SCOPED_TRACE(source[0]);
        // Overwrites cut off as the store's writes leave them: one whose new copy was whole when
        // the old one was set aside, one whose new copy was still being written.
        const fs::path title = root / "E/UDATA/4d530004";
        fs::remove_all(root / "E");
        WriteTwoSaves(root / "E/UDATA", "older");
        const std::map<std::string, std::string> old = FilesBelow(root / "E");
        fs::rename(title / "AAAA00000001", title / "~~AAAA00000001");
        fs::copy(title / "~~AAAA00000001", title / "~AAAA00000001");
        std::ofstream(title / "~AAAA00000001/save.dat", std::ios::binary) << "newer";
        fs::create_directories(title / "~AAAA00000002");
        std::ofstream(title / "~AAAA00000002/save.dat", std::ios::binary) << "part";
        const auto run = [&](std::vector<std::string> args) {
            args.insert(args.begin(), source.begin(), source.end());
            return Cli(args);
        };

        const std::map<std::string, std::string> cut = FilesBelow(root / "E");
        for (const char* reads : {"list", "info"}) {
            CliRun read = run({"card", reads});
            EXPECT_EQ(read.status, 0) << read.err;
            EXPECT_EQ(FilesBelow(root / "E"), cut) << reads << " changes nothing";
        }

        CliRun imported = run({"card", "import", halo});
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_NE((imported.out + imported.err)
                      .find("that were cut off have been finished: 1 new copy given its name, 1 unfinished copy "
                            "removed."),
                  std::string::npos)
            << imported.out << imported.err;
        EXPECT_FALSE(AnyLeftover(root / "E/UDATA"));
        std::map<std::string, std::string> now = FilesBelow(root / "E");
        EXPECT_EQ(now["UDATA/4d530004/AAAA00000001/save.dat"], "newer");
        EXPECT_EQ(now["UDATA/4d530004/AAAA00000002/save.dat"], old.at("UDATA/4d530004/AAAA00000002/save.dat"));
        EXPECT_TRUE(fs::exists(root / "E/UDATA/4d530099/AAAA00000001"));
    }
}

TEST(ConsoleCli, AConsoleThatCannotBeReadSaysWhy) {
    const fs::path root = fs::path(::testing::TempDir()) / "console-why";
    fs::remove_all(root);
    fs::create_directories(root / "E/UDATA");
    fs::create_directories(root / "F"); // a drive without saves yet
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix);
    if (server.Port() == 0)
        GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
    const std::string at = "@127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* said; // empty: it works
    } cases[] = {
        {"nobody listens", {"--ftp", "ftp://xbox:xbox@127.0.0.1:1/E", "card", "list"}, "connect"},
        {"a wrong drive", {"--ftp", "ftp://xbox:xbox" + at + "/Q", "card", "list"}, "there is no folder"},
        {"a wrong password", {"--ftp", "ftp://xbox:wrong" + at + "/E", "card", "list"}, "refused the user name or password"},
        {"no password and no terminal", {"--ftp", "ftp://xbox" + at + "/E", "card", "list"}, "no terminal to ask on"},
        {"a drive without saves", {"--ftp", "ftp://xbox:xbox" + at + "/F", "card", "list"}, ""},
        {"no such archive", {"--ftp", "ftp://xbox:xbox" + at + "/E", "card", "import", TempPath("nosuch.zip")},
         "there is no file"},
        {"no such archive, a card", {"--image", FreshImagePath("why.img"), "card", "import", TempPath("nosuch.zip")},
         "there is no file"},
    };
    ASSERT_EQ(Cli({"image", "create", cases[6].args[1]}).status, 0);
    ASSERT_EQ(Cli({"--image", cases[6].args[1], "card", "format", "--yes"}).status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliRun run = Cli(c.args);
        if (*c.said == '\0') {
            EXPECT_EQ(run.status, 0) << run.err;
            continue;
        }
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}
