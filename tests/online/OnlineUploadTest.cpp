// Publishing a save to the community list against the test save service.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "ArchiveFixtures.h"
#include "OnlineWorld.h"
#include "archive/SaveArchive.h"
#include "online/OnlineProtocol.h"
#include "online/OnlineTransport.h"
#include "resources/ValueEncoding.h"

namespace {

using Lines = std::vector<std::string>;

// Builds a dialog callback that answers at once with a fixed name and comments. The lambda copies
// both strings, so it may outlive this call, but it copies only the pointer in seen: the vector
// behind it must live as long as the callback can run. With null nothing is recorded.
OnlinePane::SubmitDialog Submit(std::string name, std::string comments, std::vector<SaveDescription>* seen = nullptr) {
    return [=](const SaveDescription& d) {
        if (seen)
            seen->push_back(d);
        return std::optional<OnlinePane::Submission>(OnlinePane::Submission{name, comments});
    };
}

// Bytes that do not compress.
std::string Noise(size_t length) {
    std::string noise;
    uint32_t x = 54321;
    while (noise.size() < length) {
        x = x * 1103515245u + 12345u;
        noise.push_back(char(x >> 24));
    }
    return noise;
}

// Writes the sample archive under the world's root and returns its path. The path is the same on
// each call, so a second upload in one test starts from the sample bytes again.
std::string SourceArchive(OnlineWorld& world) {
    const std::string path = world.Root() + "/source.zip";
    WriteFile(path, SampleArchiveBytes());
    return path;
}

TEST(Upload, PublishesWithTheServiceCreatorAndAddsTheSave) {
    OnlineWorld world;
    const std::string source = SourceArchive(world);
    auto pane = world.MakePane(false);
    std::vector<SaveDescription> dialog;
    pane->SetSubmitDialog(Submit("My Save", "Done it: 100%", &dialog));
    std::vector<float> progress;
    const auto before = TempFiles();

    ASSERT_TRUE(pane->Upload(source, [&](float f) { progress.push_back(f); }));
    EXPECT_EQ(world.messages, Lines{"Thank you, your save is now online"});
    EXPECT_FALSE(pane->IsBusy());
    EXPECT_EQ(TempFiles(), before);
    ASSERT_FALSE(progress.empty());
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);

    // The dialog saw the archive's description with the log-on name as creator.
    ASSERT_EQ(dialog.size(), 1u);
    EXPECT_EQ(dialog[0].creator, kTestUser);
    EXPECT_EQ(dialog[0].gameName, "Halo");

    // The add-record request, byte for byte up to its random number.
    const int32_t hash = SaveArchive().Fingerprint(source);
    SaveDescription original;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(source, original), ArchiveResult::Valid);
    const std::string expected = "/addrecord.php?GAME_NAME=Halo&SAVE_NAME=My%20Save&SAVE_COMMENTS=Done%20it%3a%20100%25"
                                 "&GAME_ID=1297285124&SAVE_HASH=" + std::to_string(hash) +
                                 "&SAVE_BLOCKS=" + std::to_string(original.blocks) +
                                 "&SAVE_REGION=1&USER_NAME=sam&USER_PASSWORD=" + EncodeQueryValue(kTestPassword) +
                                 "&RANDOM=";
    const std::string sent = world.Service().Last("add");
    EXPECT_TRUE(sent.compare(0, expected.size(), expected) == 0) << "the add-record request differs";
    const int random = std::atoi(sent.c_str() + std::min(sent.size(), expected.size()));
    EXPECT_TRUE(random >= 0 && random <= 32767);
    EXPECT_EQ(world.Service().Last("complete"),
              "/complete.php?SAVE_ID=1001&SAVE_NEW_NAME=My%20Save&SAVE_NEW_DESCRIPTION=Done%20it%3a%20100%25");

    // The archive on the FTP side carries the service's creator and address; the source is untouched.
    SaveDescription uploaded;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(world.Root() + "/ftp/uploads/1001.zip", uploaded), ArchiveResult::Valid);
    EXPECT_EQ(uploaded.creator, kTestFriendly);
    EXPECT_EQ(uploaded.creatorEmail, kTestEmail);
    EXPECT_EQ(uploaded.saveName, "My Save");
    EXPECT_EQ(uploaded.comments, "Done it: 100%");
    EXPECT_TRUE(ReadFile(source) == SampleArchiveBytes()) << "the source archive was changed";

    // The community list was searched first; the new save joined its tree under a new game.
    EXPECT_EQ(world.Service().Count("select"), 1);
    EXPECT_EQ(TreeLines(*pane), (Lines{"0:Community Saves", "1:Halo", "2:My Save", "1:Jet Set Radio", "2:Shibuya",
                                       "2:Tokyo"}));
    // And a new search of the community list shows it too.
    auto fresh = world.MakePane(false);
    ASSERT_TRUE(fresh->Search());
    EXPECT_EQ(TreeLines(*fresh), TreeLines(*pane));
}

// Over a slow link the socket takes the whole save long before the server has it: the progress
// follows what the server takes, not what was handed to the socket.
TEST(Upload, ProgressFollowsWhatTheServerReceives) {
    OnlineWorld world;
    ASSERT_TRUE(world.Service().Control("ftpslow?bytes=8192"));
    SetOnlineTimeouts(OnlineTimeouts{2, 5}); // the server takes a lot a second
    // A save of some 40 KB: the sending socket takes it whole at once.
    std::vector<FixtureFile> files = SampleSave();
    files.push_back({"UDATA/4d530004/00112233/noise.bin", Noise(38000)});
    const std::string source = world.Root() + "/small.zip";
    ZipWithWriter(files, source);
    const double length = double(std::filesystem::file_size(source)); // the sent copy differs by a few bytes
    auto pane = world.MakePane(false);
    pane->SetSubmitDialog(Submit("Slow", ""));
    struct Report {
        float fraction;
        double serverHas; // the bytes the FTP server had read at that moment
    };
    std::vector<Report> reports;
    ASSERT_TRUE(pane->Upload(source, [&](float f) {
        reports.push_back({f, std::atof(world.Service().Get("/ftpreceived").c_str())});
    }));
    EXPECT_EQ(world.messages, Lines{"Thank you, your save is now online"});
    ASSERT_FALSE(reports.empty());
    EXPECT_FLOAT_EQ(reports.back().fraction, 1.0f);
    std::vector<float> between;
    for (const Report& r : reports) {
        EXPECT_TRUE(r.fraction >= 0.0f && r.fraction <= 1.0f) << r.fraction;
        if (r.fraction <= 0.0f || r.fraction >= 1.0f)
            continue;
        if (between.empty() || between.back() != r.fraction)
            between.push_back(r.fraction);
        // Ahead of what the server read by no more than its side holds unread (its small window).
        EXPECT_LE(r.fraction * length - r.serverHas, 8000.0)
            << "reported " << r.fraction << " while the server had read " << r.serverHas << " of " << length;
    }
    EXPECT_GE(between.size(), 3u) << "too few steps between 0 and 1";
    EXPECT_TRUE(std::is_sorted(between.begin(), between.end())) << "the progress went back";
}

TEST(Upload, LongNamesAreCutOnlyInTheAnnouncement) {
    OnlineWorld world;
    auto pane = world.MakePane(false);
    // 300 characters is above the 255 that the add-record request carries.
    const std::string name(300, 'n');
    pane->SetSubmitDialog(Submit(name, ""));
    ASSERT_TRUE(pane->Upload(SourceArchive(world), {}));
    // The key before the name and the ampersand after it pin the length: with 256 letters another
    // n would stand where the ampersand is expected. The completion request must carry all 300.
    EXPECT_NE(world.Service().Last("add").find("&SAVE_NAME=" + std::string(255, 'n') + "&"), std::string::npos);
    EXPECT_NE(world.Service().Last("complete").find("&SAVE_NEW_NAME=" + name + "&"), std::string::npos);
}

TEST(Upload, TextTravelsInTheCodePageAndComesBackEqual) {
    OnlineWorld world;
    auto pane = world.MakePane(false);
    const std::string name = "Caf\u00e9 \u2013 ni\u00f1o";
    const std::string comments = "5 \u20ac, \u00fcber";
    pane->SetSubmitDialog(Submit(name, comments));
    ASSERT_TRUE(pane->Upload(SourceArchive(world), {}));
    // On the wire: Windows-1252 bytes, as a Windows client sends them.
    const std::string add = world.Service().Last("add");
    EXPECT_NE(add.find("&SAVE_NAME=Caf%e9%20%96%20ni%f1o&SAVE_COMMENTS=5%20%80%2c%20%fcber&"), std::string::npos)
        << add;
    EXPECT_NE(world.Service().Last("complete").find("&SAVE_NEW_NAME=Caf%e9%20%96%20ni%f1o&"), std::string::npos);

    SaveDescription uploaded;
    ASSERT_EQ(SaveArchive().ReadInfoAndClose(world.Root() + "/ftp/uploads/1001.zip", uploaded), ArchiveResult::Valid);
    EXPECT_EQ(uploaded.saveName, name);
    EXPECT_EQ(uploaded.comments, comments);

    // The service's reply carries the same bytes back; the search shows the text as it was typed.
    auto fresh = world.MakePane(false);
    ASSERT_TRUE(fresh->Search());
    const OnlineItem* found = nullptr;
    for (const OnlineItem& item : fresh->Items())
        if (item.kind == OnlineSaveItem && item.description.saveName == name)
            found = &item;
    ASSERT_NE(found, nullptr) << "the new save is not in the list";
    EXPECT_EQ(found->description.comments, comments);
}

TEST(Upload, SlashThenBackslashBeforeTheRemoteNameAreDropped) {
    OnlineWorld world;
    // The prefix is itself sent as a query value, so UrlValue has to encode the slashes and the
    // backslash. The file must still arrive as uploads/1001.zip under the FTP folder.
    ASSERT_TRUE(world.Service().Control("ftpname?prefix=" + UrlValue("/\\uploads/")));
    auto pane = world.MakePane(false);
    pane->SetSubmitDialog(Submit("x", ""));
    EXPECT_TRUE(pane->Upload(SourceArchive(world), {}));
    EXPECT_TRUE(std::filesystem::exists(world.Root() + "/ftp/uploads/1001.zip"));
}

// Each failure row: how the world is set up, the message it must give, whether the FTP upload
// and the completion happened.
TEST(Upload, FailureRows) {
    // One failing upload. The messages are compared as a complete list, so an empty one means that
    // the upload must fail without telling the user anything.
    struct Row {
        const char* name;
        WorldOptions options;
        std::vector<std::string> controls;
        bool validSource;
        bool cancelDialog;
        Lines messages;
        int adds;      // add-record requests expected
        int completes; // complete-record requests expected
    };
    // The other options keep their defaults, so the missing name is the one reason for this row to
    // fail.
    WorldOptions noUser;
    noUser.userName = "";
    WorldOptions badPassword;
    badPassword.password = "wrong";
    // A complete reply whose address points to a local port where no server is expected, so the
    // upload passes the reply checks and fails on connecting.
    const std::string deadFtp = "ADD_SAVE=YES\r\nRECORD_ID=5\r\nFTP_FILENAME=ftp://127.0.0.1:1/u/5.zip\r\n"
                                "FTP_USERNAME=u\r\nFTP_PASSWORD=p\r\nUSER_EMAIL=e\r\nUSER_NAME_FRIENDLY=f";
    // Here the scheme is wrong. The row expects the connection type message, so the lower-case yes
    // must have been accepted as a confirmation first.
    const std::string httpTarget = "ADD_SAVE=yes\r\nRECORD_ID=5\r\nFTP_FILENAME=http://127.0.0.1/u/5.zip\r\n"
                                   "FTP_USERNAME=u\r\nFTP_PASSWORD=p\r\nUSER_EMAIL=e\r\nUSER_NAME_FRIENDLY=f";
    // The friendly name is left out and no ERROR_MSG takes its place, which leads to the "Unknown
    // error!" text.
    const std::string noFriendly = "ADD_SAVE=YES\r\nRECORD_ID=5\r\nFTP_FILENAME=ftp://127.0.0.1:1/u/5.zip\r\n"
                                   "FTP_USERNAME=u\r\nFTP_PASSWORD=p\r\nUSER_EMAIL=e";
    // The rows run from the earliest failure to the latest. Those that stop before the
    // announcement expect counts 0 and 0, those that stop between announcement and completion 1
    // and 0, and those that fail at the completion 1 and 1. A request left hanging still counts,
    // because the service has received it.
    const Row rows[] = {
        {"no log-on user name", noUser, {}, true, false,
         {"To upload a save to the Marrowgate community you first need to register\r\n\r\n"
          "Go to 'Settings' and click 'New Registration'"},
         0, 0},
        {"configuration incomplete", {}, {"config?keys=4"}, true, false, {"Couldn't connect to server!"}, 0, 0},
        {"not a save archive", {}, {}, false, false, {"This is not a valid Xbox save"}, 0, 0},
        {"dialog cancelled", {}, {}, true, true, {}, 0, 0},
        {"add-record gets no answer", {}, {"hang?path=add"}, true, false, {}, 1, 0},
        {"refused by the service", badPassword, {}, true, false,
         {"The server returned the following error:\r\nUnknown user name or wrong password"}, 1, 0},
        {"reply incomplete, no ERROR_MSG", {}, {"raw?path=add&body=" + UrlValue(noFriendly)}, true, false,
         {"The server returned the following error:\r\nUnknown error!"}, 1, 0},
        {"upload address not FTP", {}, {"raw?path=add&body=" + UrlValue(httpTarget)}, true, false,
         {"Server requested an invalid connection type"}, 1, 0},
        {"FTP server unreachable", {}, {"raw?path=add&body=" + UrlValue(deadFtp)}, true, false,
         {"Error uploading the gamesave file"}, 1, 0},
        {"FTP login refused", {}, {"ftpbad?on=1"}, true, false, {"Error uploading the gamesave file"}, 1, 0},
        {"completion refused without a message", {}, {"raw?path=complete&body=SAVE_COMPLETE%3d0"}, true, false,
         {"The server returned the following error:\r\nError connecting to the server"}, 1, 1},
        {"completion gets no answer", {}, {"hang?path=complete"}, true, false,
         {"The server returned the following error:\r\nError connecting to the server"}, 1, 1},
    };
    OnlineWorld world;
    for (const Row& row : rows) {
        // All rows share one world, so messages, request counts and the configuration of the row
        // before have to go first. The controls follow, since Reset also sends the service its
        // reset command.
        world.Reset();
        for (const std::string& control : row.controls)
            ASSERT_TRUE(world.Service().Control(control)) << row.name;
        std::string source = SourceArchive(world);
        if (!row.validSource) {
            source = world.Root() + "/not-a-save.zip";
            WriteFile(source, "just text");
        }
        // Uses the row's options instead of the world's, which is how the missing user name and
        // the wrong password reach the upload.
        auto pane = world.MakePane(false, row.options);
        if (row.cancelDialog)
            pane->SetSubmitDialog([](const SaveDescription&) { return std::optional<OnlinePane::Submission>(); });
        else
            pane->SetSubmitDialog(Submit("x", "y"));
        const auto before = TempFiles();
        EXPECT_FALSE(pane->Upload(source, {})) << row.name;
        EXPECT_FALSE(pane->IsBusy()) << row.name;
        EXPECT_EQ(world.messages, row.messages) << row.name;
        EXPECT_EQ(world.Service().Count("add"), row.adds) << row.name;
        EXPECT_EQ(world.Service().Count("complete"), row.completes) << row.name;
        EXPECT_EQ(TempFiles(), before) << row.name << ": a temporary file was left";
        // Rows that fail before the search leave no valid list, so there is no tree to count. A
        // wrongly added Halo save would bring its game node along and make the count six.
        if (pane->IsListValid()) { // searched, and nothing added: the database, one game, two saves
            EXPECT_EQ(pane->Tree().GetCount(), 4u) << row.name;
        }
    }
}

TEST(Upload, RewriteFailureEndsQuietlyAfterTheAnnouncement) {
    OnlineWorld world;
    auto pane = world.MakePane(false);
    pane->SetSubmitDialog(Submit("x", ""));
    // Written before TMPDIR changes, so that only the upload runs with the unusable folder.
    const std::string source = SourceArchive(world);
    // No temporary file can be made, so the rewritten archive cannot be written.
    const char* was = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned. An empty
    // optional records that the variable was not set at all.
    const std::optional<std::string> tmp = was ? std::optional<std::string>(was) : std::nullopt;
    setenv("TMPDIR", (world.Root() + "/no/such/folder").c_str(), 1);
    // The result is kept and checked later, so the environment is back in order before the first
    // check.
    const bool uploaded = pane->Upload(source, {});
    if (tmp)
        setenv("TMPDIR", tmp->c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_FALSE(uploaded);
    EXPECT_TRUE(world.messages.empty());
    EXPECT_EQ(world.Service().Count("add"), 1); // announced, as the service saw it
    EXPECT_EQ(world.Service().Count("complete"), 0);
    EXPECT_FALSE(pane->IsBusy());
}

TEST(Upload, ConfirmationWithoutMessageStillAddsTheSave) {
    OnlineWorld world;
    // The body decodes to SAVE_COMPLETE=1 with no message beside it. The upload counts as
    // successful, and the text shown is the fallback for a missing message.
    ASSERT_TRUE(world.Service().Control("raw?path=complete&body=SAVE_COMPLETE%3d1"));
    auto pane = world.MakePane(false);
    pane->SetSubmitDialog(Submit("Quiet", ""));
    EXPECT_TRUE(pane->Upload(SourceArchive(world), {}));
    EXPECT_EQ(world.messages, Lines{"Error connecting to the server"});
    EXPECT_EQ(TreeLines(*pane).at(2), "2:Quiet");
}

TEST(Upload, StaysBusyAfterWaitingForASearchThatWasRunning) {
    OnlineWorld world;
    const std::string source = SourceArchive(world);
    auto pane = world.MakePane(false);
    // Written on the uploader thread and read on this one, hence atomic. It starts as false, so
    // the test also fails if the dialog is never reached.
    std::atomic<bool> busyInDialog{false};
    pane->SetSubmitDialog([&](const SaveDescription&) {
        busyInDialog = pane->IsBusy();
        return std::optional<OnlinePane::Submission>(OnlinePane::Submission{"x", ""});
    });
    std::thread uploader;
    std::atomic<int> calls{0};
    FunctionHost host;
    // The second call comes from inside the worker's search, which holds the pane's lock: the
    // upload starts then and has to wait for that search.
    host.scrollToTop = [&] {
        if (++calls == 2) {
            uploader = std::thread([&] { pane->Upload(source, {}); });
            // Keeps the search, and with it the lock, alive for a while so that the new thread has
            // time to reach the lock and wait there.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    };
    pane->SetHost(&host);
    pane->StartSearch();
    ASSERT_TRUE(pane->WaitForSearch(10000));
    // Shows that the second call did happen. Without it there would be no thread, and join would
    // throw.
    ASSERT_TRUE(uploader.joinable());
    // The upload must be over before the pane's final state is checked and before the locals that
    // its callbacks refer to are destroyed.
    uploader.join();
    EXPECT_TRUE(busyInDialog.load()) << "a refresh could have started during the upload";
    EXPECT_FALSE(pane->IsBusy());
}

TEST(Upload, ExistingGameGetsTheSaveLastWithoutRankSorting) {
    OnlineWorld world;
    auto pane = world.MakePane(false);
    // The first upload creates the Halo node, so the second one finds the game already in the
    // tree.
    pane->SetSubmitDialog(Submit("First", ""));
    ASSERT_TRUE(pane->Upload(SourceArchive(world), {}));
    pane->SetSubmitDialog(Submit("Another", ""));
    ASSERT_TRUE(pane->Upload(SourceArchive(world), {}));
    EXPECT_EQ(world.Service().Count("select"), 1); // the list stayed valid
    // Another stands after First although it sorts before it by name: the new save is appended,
    // not sorted in.
    EXPECT_EQ(TreeLines(*pane),
              (Lines{"0:Community Saves", "1:Halo", "2:First", "2:Another", "1:Jet Set Radio", "2:Shibuya", "2:Tokyo"}));
}

} // namespace
