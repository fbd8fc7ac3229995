// LIST lines as consoles and other servers write them, and FTP addresses.
#include <gtest/gtest.h>

#include "ftp/FtpClient.h"
#include "ftp/FtpListing.h"

namespace {

struct LineCase {
    const char* line;
    bool named;            // an entry comes out
    const char* name;
    bool folder;
    uint64_t size;
};

const LineCase kLines[] = {
    // Unix "ls -l", as pyftpdlib, vsftpd and the dashboards' servers write it.
    {"drwxr-xr-x   2 root     root         4096 Jan 04 08:09 0123456789AB", true, "0123456789AB", true, 0},
    {"-rw-r--r--   1 root     root        16384 Jan 04  2003 save.dat\r", true, "save.dat", false, 16384},
    {"-rw-rw-rw- 1 xbox 42 Dec 31 23:59 SaveMeta.xbx", true, "SaveMeta.xbx", false, 42},            // no group
    {"-rw-rw-rw- xbox xbox 7 Feb 1 2002 a b  c", true, "a b  c", false, 7},                      // no links, blanks
    {"lrwxrwxrwx 1 u g 11 Mar 3 10:00 link -> elsewhere", true, "link", false, 11},
    {"-rw-r--r-- 1 u g 5000000000 Jul 7 2004 big.bin", true, "big.bin", false, 5000000000ull},
    // DOS style, as Windows and some dashboards write it.
    {"01-04-03  08:09AM       <DIR>          4d530004", true, "4d530004", true, 0},
    {"12-31-02  11:59PM                  512 TitleMeta.xbx", true, "TitleMeta.xbx", false, 512},
    {"07-07-04  01:00PM                    3 name with blanks", true, "name with blanks", false, 3},
    // Nothing to list.
    {"total 12", false, "", false, 0},
    {"", false, "", false, 0},
    {"drwxr-xr-x 2 u g 0 Jan 1 2001 .", false, "", false, 0},
    {"drwxr-xr-x 2 u g 0 Jan 1 2001 ..", false, "", false, 0},
    {"01-01-01  12:00AM       <DIR>          ..", false, "", false, 0},
    // Names that would steer a path elsewhere.
    {"-rw-r--r-- 1 u g 1 Jan 1 2001 ../../etc/passwd", false, "", false, 0},
    {"01-01-01  12:00AM                1 sub\\file", false, "", false, 0},
    {"01-01-01  12:00AM                1 C:evil", false, "", false, 0},
    // Not a size where one belongs.
    {"-rw-r--r-- 1 u g big Jan 1 2001 x", false, "", false, 0},
    {"01-01-01  12:00AM                ten x", false, "", false, 0},
};

} // namespace

TEST(FtpListing, LinesOfBothStylesGiveNameKindAndSize) {
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(c.line);
        const std::optional<FtpEntry> entry = ParseFtpListLine(c.line);
        ASSERT_EQ(entry.has_value(), c.named);
        if (!entry)
            continue;
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->folder, c.folder);
        EXPECT_EQ(entry->size, c.size);
    }
}

TEST(FtpListing, AConsolesBytesInANameStayAsTheyAre) {
    const std::optional<FtpEntry> entry = ParseFtpListLine("-rw-r--r-- 1 u g 3 Jan 1 2001 caf\xE9");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "caf\xE9");
    EXPECT_FALSE(ParseFtpListLine("-rw-r--r-- 1 u g 3 Jan 1 2001 a\x01z")) << "a control character";
}

TEST(FtpAddress, AddressesOfConsoles) {
    const struct {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* user;
        const char* password; // null: none in the address
        const char* drive;
    } cases[] = {
        {"ftp://xbox:s3cret@192.168.1.20/E", true, "192.168.1.20", 21, "xbox", "s3cret", "E"},
        {"ftp://192.168.1.20:2121/F/", true, "192.168.1.20", 2121, "xbox", nullptr, "F"},
        {"ftp://me@console.lan/E", true, "console.lan", 21, "me", nullptr, "E"},
        {"ftp://me:p%40ss%3Aw@[::1]:21/E", true, "::1", 21, "me", "p@ss:w", "E"},
        {"ftp://host", false, "", 0, "", nullptr, ""},
        {"ftp://host/", false, "", 0, "", nullptr, ""},
        {"ftp://host/E/UDATA", false, "", 0, "", nullptr, ""},
        {"ftp://host/..", false, "", 0, "", nullptr, ""},
        {"http://host/E", false, "", 0, "", nullptr, ""},
        {"ftp://host:0/E", false, "", 0, "", nullptr, ""},
        {"ftp://host:99999/E", false, "", 0, "", nullptr, ""},
        {"ftp://ho st/E", false, "", 0, "", nullptr, ""},
        {"ftp://:pw@host/E", false, "", 0, "", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string error;
        const std::optional<FtpAddress> address = ParseFtpAddress(c.url, error);
        ASSERT_EQ(address.has_value(), c.ok) << error;
        if (!address) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->user, c.user);
        EXPECT_EQ(address->password.has_value(), c.password != nullptr);
        if (c.password) {
            EXPECT_EQ(*address->password, c.password);
        }
        EXPECT_EQ(address->drive, c.drive);
        EXPECT_EQ(address->Describe().find(c.password ? c.password : "\x01"), std::string::npos)
            << "the shown address holds no password";
    }
}
