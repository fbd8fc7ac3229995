// The FTP client against a server that behaves as a console's: passive mode, SIZE and MLSD
// refused, one connection per client, Unix and DOS listings, cut and stalled replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ConsoleFtpServer.h"
#include "ftp/FtpClient.h"

namespace fs = std::filesystem;

namespace {

fs::path NewRoot(const std::string& tag) {
    const fs::path root = fs::path(::testing::TempDir()) / ("ftp-" + tag);
    fs::remove_all(root);
    fs::create_directories(root / "E/UDATA/4d530004/0123456789AB");
    fs::create_directories(root / "E/UDATA/54430002");
    std::ofstream(root / "E/UDATA/4d530004/TitleMeta.xbx", std::ios::binary) << "title";
    std::ofstream(root / "E/UDATA/4d530004/0123456789AB/SaveMeta.xbx", std::ios::binary) << std::string(300, 'm');
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 256);
    std::ofstream(root / "E/UDATA/4d530004/0123456789AB/save.dat", std::ios::binary) << data;
    return root;
}

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

FtpAddress AddressOf(const ConsoleFtpServer& server) {
    std::string error;
    std::optional<FtpAddress> address = ParseFtpAddress(server.Url(), error);
    EXPECT_TRUE(address) << error;
    return *address;
}

FtpSettings Quick() {
    FtpSettings settings;
    settings.timeouts.connectSeconds = 5;
    settings.timeouts.stallSeconds = 2;
    settings.timeouts.lowSpeedSeconds = 2;
    return settings;
}

std::map<std::string, FtpEntry> ByName(const std::vector<FtpEntry>& entries) {
    std::map<std::string, FtpEntry> out;
    for (const FtpEntry& e : entries)
        out[e.name] = e;
    return out;
}

struct StyleCase {
    const char* name;
    ConsoleFtpServer::Style style;
    bool forceActive;
};
const StyleCase kStyles[] = {
    {"unix listing, passive refused", ConsoleFtpServer::Style::Unix, false},
    {"dos listing, passive refused", ConsoleFtpServer::Style::Dos, false},
    {"unix listing, active forced", ConsoleFtpServer::Style::Unix, true},
};

} // namespace

TEST(FtpClient, EveryOperationOnAConsolesServerOverOneConnectionAtATime) {
    for (const StyleCase& c : kStyles) {
        SCOPED_TRACE(c.name);
        const fs::path root = NewRoot(c.name[0] == 'd' ? "dos" : c.forceActive ? "active" : "unix");
        ConsoleFtpServer server(root, c.style);
        if (server.Port() == 0)
            GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
        FtpSettings settings = Quick();
        if (c.forceActive)
            settings.activeAddress = "127.0.0.1";
        FtpClient client(AddressOf(server), settings);

        std::vector<FtpEntry> entries;
        ASSERT_EQ(client.List("UDATA", entries), FtpOutcome::Ok) << client.LastError();
        std::map<std::string, FtpEntry> titles = ByName(entries);
        ASSERT_EQ(titles.size(), 2u);
        EXPECT_TRUE(titles["4d530004"].folder);
        EXPECT_TRUE(client.ActiveMode()) << "passive mode was refused, so the data came in active mode";

        ASSERT_EQ(client.List("UDATA/4d530004/0123456789AB", entries), FtpOutcome::Ok);
        std::map<std::string, FtpEntry> files = ByName(entries);
        EXPECT_EQ(files["save.dat"].size, 70000u) << "the size from LIST";
        EXPECT_EQ(files["SaveMeta.xbx"].size, 300u);

        std::string bytes;
        ASSERT_EQ(client.Read("UDATA/4d530004/0123456789AB/save.dat", bytes), FtpOutcome::Ok);
        EXPECT_EQ(bytes, FileBytes(root / "E/UDATA/4d530004/0123456789AB/save.dat"));
        EXPECT_EQ(client.Read("UDATA/4d530004/0123456789AB/save.dat", bytes, 1000), FtpOutcome::TooLarge);
        EXPECT_EQ(client.Read("UDATA/4d530004/none.dat", bytes), FtpOutcome::Missing);
        EXPECT_EQ(client.List("UDATA/ffffffff", entries), FtpOutcome::Missing);

        // A folder, a file written into it, renamed, deleted, the folder removed.
        ASSERT_EQ(client.MakeFolder("UDATA/54430002/~A0B1C2D3E4F5"), FtpOutcome::Ok) << client.LastError();
        const std::string written(5000, 'w');
        ASSERT_EQ(client.Write("UDATA/54430002/~A0B1C2D3E4F5/a.sav", written), FtpOutcome::Ok) << client.LastError();
        ASSERT_EQ(client.Write("UDATA/54430002/~A0B1C2D3E4F5/empty", ""), FtpOutcome::Ok) << client.LastError();
        EXPECT_EQ(FileBytes(root / "E/UDATA/54430002/~A0B1C2D3E4F5/a.sav"), written);
        EXPECT_TRUE(fs::exists(root / "E/UDATA/54430002/~A0B1C2D3E4F5/empty"));
        ASSERT_EQ(client.Rename("UDATA/54430002/~A0B1C2D3E4F5", "A0B1C2D3E4F5"), FtpOutcome::Ok) << client.LastError();
        EXPECT_TRUE(fs::exists(root / "E/UDATA/54430002/A0B1C2D3E4F5/a.sav"));
        EXPECT_EQ(client.Rename("UDATA/54430002/nothing", "x"), FtpOutcome::Missing);
        ASSERT_EQ(client.Delete("UDATA/54430002/A0B1C2D3E4F5/a.sav"), FtpOutcome::Ok);
        ASSERT_EQ(client.Delete("UDATA/54430002/A0B1C2D3E4F5/empty"), FtpOutcome::Ok);
        EXPECT_EQ(client.Delete("UDATA/54430002/A0B1C2D3E4F5/a.sav"), FtpOutcome::Missing);
        ASSERT_EQ(client.RemoveFolder("UDATA/54430002/A0B1C2D3E4F5"), FtpOutcome::Ok);
        EXPECT_FALSE(fs::exists(root / "E/UDATA/54430002/A0B1C2D3E4F5"));

        // The console refuses a second connection, so everything above went over one at a time:
        // the refused passive attempt's, one after it, and one after the read cut short.
        EXPECT_LE(client.Counters().connections, c.forceActive ? 2u : 3u) << "one connection, reused";
        EXPECT_GE(client.Counters().bytesRead, 70000u);
        EXPECT_EQ(client.Counters().bytesWritten, 5000u);
    }
}

TEST(FtpClient, NamesAreTheConsolesBytesAndNothingElse) {
    const fs::path root = NewRoot("names");
    // A name in the console's 8-bit character set (E9: "é" in Windows-1252), not UTF-8.
    std::ofstream(root / "E/UDATA/54430002/caf\xE9", std::ios::binary) << "x";
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix);
    if (server.Port() == 0)
        GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
    FtpClient client(AddressOf(server), Quick());
    std::vector<FtpEntry> entries;
    ASSERT_EQ(client.List("UDATA/54430002", entries), FtpOutcome::Ok);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "caf\xE9");
    std::string bytes;
    EXPECT_EQ(client.Read("UDATA/54430002/caf\xE9", bytes), FtpOutcome::Ok);
    EXPECT_EQ(bytes, "x");

    // Names that would leave the folder, or end a command, never reach the server.
    const uint64_t before = client.Counters().commands;
    for (const char* bad : {"UDATA/../../etc/passwd", "/UDATA", "UDATA//x", "UDATA/a\r\nDELE x", "UDATA/a\\b", ""})
        EXPECT_EQ(client.Read(bad, bytes), FtpOutcome::Failed) << bad;
    EXPECT_EQ(client.Rename("UDATA/54430002/caf\xE9", "../x"), FtpOutcome::Failed);
    EXPECT_EQ(client.Counters().commands, before);
}

TEST(FtpClient, ACutOrStalledReplyFailsAndTheNextRequestWorks) {
    const fs::path root = NewRoot("faults");
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix);
    if (server.Port() == 0)
        GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
    FtpClient client(AddressOf(server), Quick());
    std::vector<FtpEntry> entries;
    ASSERT_EQ(client.List("UDATA", entries), FtpOutcome::Ok);
    std::string bytes;
    server.Faults(1);  // the next command is never answered: the connection closes
    EXPECT_EQ(client.Read("UDATA/4d530004/TitleMeta.xbx", bytes), FtpOutcome::Failed);
    EXPECT_TRUE(bytes.empty());
    server.Faults(0);
    EXPECT_EQ(client.Read("UDATA/4d530004/TitleMeta.xbx", bytes), FtpOutcome::Ok) << client.LastError();
    EXPECT_EQ(bytes, "title");

    server.Faults(0, true);  // RETR hangs: the stall limit ends it
    EXPECT_EQ(client.Read("UDATA/4d530004/TitleMeta.xbx", bytes), FtpOutcome::Failed);
    server.Faults(0);
    EXPECT_EQ(client.Read("UDATA/4d530004/TitleMeta.xbx", bytes), FtpOutcome::Ok) << client.LastError();
}

TEST(FtpClient, AWrongPasswordIsALoginRefusal) {
    const fs::path root = NewRoot("login");
    ConsoleFtpServer server(root, ConsoleFtpServer::Style::Unix);
    if (server.Port() == 0)
        GTEST_SKIP() << "no /usr/bin/python3 with pyftpdlib";
    FtpAddress address = AddressOf(server);
    address.password = "wrong-Secret-99";
    FtpClient client(address, Quick());
    std::vector<FtpEntry> entries;
    EXPECT_EQ(client.List("UDATA", entries), FtpOutcome::LoginRefused);
    EXPECT_EQ(client.LastError().find("wrong-Secret-99"), std::string::npos);
}
