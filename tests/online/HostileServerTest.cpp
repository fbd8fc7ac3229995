// The online side against a hostile or broken service: replies that trickle for ever, a web page
// where an archive should be, and redirects that would carry a request where it must not go.

#include <gtest/gtest.h>

#include <filesystem>

#include "OnlineWorld.h"
#include "archive/FileNames.h"
#include "online/OnlineTransport.h"

namespace {

using Lines = std::vector<std::string>;

// Takes the place of the user in an upload: the callback ignores the description it is given and
// answers at once with a filled-in submission.
OnlinePane::SubmitDialog Submit() {
    return [](const SaveDescription&) {
        return std::optional<OnlinePane::Submission>(OnlinePane::Submission{"Up", "notes"});
    };
}

// Upload takes a path rather than bytes, so the sample archive is first written to a file under
// the world's root.
std::string SourceArchive(OnlineWorld& world) {
    const std::string path = world.Root() + "/source.zip";
    WriteFile(path, SampleArchiveBytes());
    return path;
}

// Short limits, so that a trickle is given up in a second instead of half a minute.
void ShortLimits(long totalSeconds = 0) {
    OnlineTimeouts t;
    t.connectSeconds = 2;
    t.stallSeconds = 2;
    t.lowSpeedSeconds = 1;
    // The trickle cases leave this at 0 and count on the low-speed limit; the endless ones pass 1
    // or 2.
    t.totalSeconds = totalSeconds;
    SetOnlineTimeouts(t);
}

TEST(HostileServer, ATrickleOrAnEndlessReplyFails) {
    struct Case {
        const char* what;
        const char* control;
        long totalSeconds;
        bool search; // else a download of save 11
        Lines messages;
    };
    const Case cases[] = {
        {"an archive that trickles", "drip?path=save&bytes=1&every=0.3", 0, false,
         {"Failed to download save!\r\n(the server stopped answering)"}},
        {"a locate reply that trickles", "drip?path=locate&bytes=1&every=0.3", 0, false,
         {"The online service could not be reached: the save's address could not be read (the server stopped "
          "answering). Check the configuration address in Settings."}},
        {"a search reply that trickles", "drip?path=select&bytes=1&every=0.3", 0, true, {}},
        // Fast enough for the low-speed limit, but it never ends: only the deadline stops it.
        {"an archive without end", "drip?path=save&bytes=4096&every=0.05", 2, false,
         {"Failed to download save!\r\n(the server stopped answering)"}},
        {"a search reply without end", "drip?path=select&bytes=4096&every=0.05", 1, true, {}},
    };
    OnlineWorld world;
    for (const Case& c : cases) {
        world.Reset();
        ShortLimits(c.totalSeconds);
        ASSERT_TRUE(world.Service().Control(c.control)) << c.what;
        auto pane = world.MakePane(true);
        const auto before = TempFiles();
        if (c.search) {
            EXPECT_FALSE(pane->Search()) << c.what;
        } else {
            std::string path;
            EXPECT_FALSE(pane->DownloadSave(11, path, {})) << c.what;
            EXPECT_EQ(path, "") << c.what;
        }
        EXPECT_EQ(world.messages, c.messages) << c.what;
        EXPECT_EQ(TempFiles(), before) << c.what;
    }
}

// Both replies arrive complete, so no timeout helps here: the content has to be refused for what
// it is.
TEST(HostileServer, OnlyASaveArchiveIsKeptFromADownload) {
    OnlineWorld world;
    // Taken once for both cases, so a file left by the first would still show up in the second.
    const auto before = TempFiles();
    struct Case {
        const char* what;
        const char* control;
    };
    const Case cases[] = {
        {"a web page with status 200", "html?path=save"},
        {"a locate reply pointing at the service's own text", "raw?path=locate&body=SAVE_URL%3Dhttp%3A%2F%2F127.0.0.1%3A"},
    };
    for (const Case& c : cases) {
        world.Reset();
        std::string control = c.control;
        // The port is known only at run time, so the table's text stops just before it. The part
        // added here is percent-encoded too: port, /stats and a line end, then RECORD_COUNT=1 and
        // a line end.
        if (control.rfind("raw", 0) == 0)
            control += std::to_string(world.Service().HttpPort()) + "%2Fstats%0D%0ARECORD_COUNT%3D1%0D%0A";
        ASSERT_TRUE(world.Service().Control(control)) << c.what;
        auto pane = world.MakePane(true);
        std::string path;
        EXPECT_FALSE(pane->DownloadSave(11, path, {})) << c.what;
        EXPECT_EQ(path, "") << c.what;
        EXPECT_EQ(world.messages, Lines{"This is not a valid Xbox save"}) << c.what;
        EXPECT_EQ(TempFiles(), before) << c.what;
    }
    // The real archive still comes through.
    world.Reset();
    auto pane = world.MakePane(true);
    std::string path;
    // Stops the test on failure, since the lines below need a real path.
    ASSERT_TRUE(pane->DownloadSave(11, path, {}));
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole archive.
    EXPECT_TRUE(ReadFile(path) == SampleArchiveBytes());
    // After a successful download the file is the caller's to remove.
    RemoveFile(path);
}

TEST(HostileServer, RedirectsNeverLowerTheSchemeAndTheUploadStaysOnItsHost) {
    WorldOptions options;
    options.tls = true;
    OnlineWorld world(options);
    ASSERT_GT(world.Service().HttpsPort(), 0) << "the service has no TLS side";
    // The same service and port under another host name, so a redirect that is wrongly followed
    // still arrives where it can be counted.
    const std::string otherHost = "http://localhost:" + std::to_string(world.Service().HttpPort());
    struct Case {
        const char* what;
        bool tls;             // the configuration (and so every request) over https
        // Used twice: to tell the service which request to redirect, and to read that request's
        // counter.
        const char* path;     // the request redirected
        std::string to;
        const char* run;      // "search", "download" or "upload"
        bool succeeds;
        // 2 means the redirect was followed to the same kind of request, 1 that it stopped at the
        // first.
        int requests;         // of that kind, the redirected one included
    };
    const Case cases[] = {
        {"download locate: https to http", true, "locate", "{HTTP}/getsave.php?SAVE_ID=11", "download", false, 1},
        {"download locate: https to https", true, "locate", "{HTTPS}/getsave.php?SAVE_ID=11", "download", true, 2},
        {"search: http to https", false, "select", "{HTTPS}/select.php?SAVE_OFFICIAL=1&SAVE_REGION=1", "search", true, 2},
        {"search: another host", false, "select", otherHost + "/select.php?SAVE_OFFICIAL=1&SAVE_REGION=1", "search",
         true, 2},
        {"add record: https to http", true, "add", "{HTTP}/trap.php", "upload", false, 1},
        {"add record: another host", false, "add", otherHost + "/trap.php", "upload", false, 1},
        {"complete record: another host", false, "complete", otherHost + "/trap.php", "upload", false, 1},
        {"complete record: https to http", true, "complete", "{HTTP}/trap.php", "upload", false, 1},
    };
    for (const Case& c : cases) {
        world.Reset();
        if (c.tls)
            world.Urls().SetConfigUrl(world.Service().TlsBaseUrl() + "/Ostrel/Ostrel_EU_ENG.txt");
        // The target has its own ? and &, so it is encoded; otherwise "&SAVE_REGION=1" would be
        // read as a parameter of the control request.
        ASSERT_TRUE(world.Service().Control("redirect?path=" + std::string(c.path) + "&to=" + UrlValue(c.to)))
            << c.what;
        auto pane = world.MakePane(std::string(c.run) != "upload");
        bool ok = false;
        if (std::string(c.run) == "search") {
            // An empty result does not count as success, so the redirected search must really have
            // delivered games.
            ok = pane->Search() && !pane->Games().empty();
        } else if (std::string(c.run) == "download") {
            std::string path;
            ok = pane->DownloadSave(11, path, {});
            if (ok)
                RemoveFile(path);
        } else {
            pane->SetSubmitDialog(Submit());
            ok = pane->Upload(SourceArchive(world), {});
        }
        EXPECT_EQ(ok, c.succeeds) << c.what;
        // Tells a refused redirect from one that was followed and failed later, which the result
        // alone would not.
        EXPECT_EQ(world.Service().Count(c.path), c.requests) << c.what;
        // Nothing reached the place the request must not go.
        EXPECT_EQ(world.Service().Count("trap"), 0) << c.what;
    }
}

} // namespace
