// The online service without a pane, as the command-line tool uses it: lists as data, and the
// outcomes of downloads and uploads, which it reports through nobody but its caller.

#include <gtest/gtest.h>

#include <optional>

#include "OnlineWorld.h"
#include "archive/FileNames.h"
#include "archive/SaveArchive.h"
#include "online/OnlineTransport.h"

namespace {

using Lines = std::vector<std::string>;

// The list as the pane's tree lines ("depth:text").
Lines ListLines(const OnlineList& list) {
    Lines lines;
    // A list without a name counts as no list, so nothing is returned, not even lines for games it
    // might hold.
    if (!list.name)
        return lines;
    lines.push_back("0:" + *list.name);
    for (const OnlineGame& g : list.games) {
        lines.push_back("1:" + g.name);
        for (const OnlineListedSave& s : g.saves)
            lines.push_back("2:" + s.description.saveName);
    }
    return lines;
}

// For the tests that only read. UploadOutcomes builds its world without these options, because it
// publishes a record that would show up in a service used by others.
WorldOptions Shared() {
    WorldOptions options;
    options.sharedService = true;
    return options;
}

// The upload test calls this once, ahead of its loop, so the file has to survive the world.Reset()
// at the start of each row.
std::string SourceArchive(OnlineWorld& world) {
    const std::string path = world.Root() + "/source.zip";
    WriteFile(path, SampleArchiveBytes());
    return path;
}

// Each case is asked twice, first of the service and then of a pane with the same options.
// Comparing both with the same expected lines shows that the two ways agree on order as well as on
// content.
TEST(ServiceCalls, ListsAsDataInThePanesOrder) {
    struct Case {
        bool official;
        int region;
        Lines lines;
    };
    // Games are ordered without regard to case: "burnout" stands between "Amped" and "Halo", where
    // a plain byte comparison would put it last. Region 2 has no community saves, yet the search
    // succeeds and the list keeps its name.
    const Case cases[] = {
        {true, 1,
         {"0:Official Saves", "1:Amped", "2:Park", "1:burnout", "2:Crash", "1:Halo", "2:Legendary",
          "2:Level 5 - part 2", "2:Also 2"}},
        {false, 1, {"0:Community Saves", "1:Jet Set Radio", "2:Shibuya", "2:Tokyo"}},
        {false, 2, {"0:Community Saves"}},
    };
    OnlineWorld world(Shared());
    for (const Case& c : cases) {
        world.Reset();
        WorldOptions options;
        options.region = c.region;
        OnlineList list;
        ASSERT_TRUE(world.MakeService(options)->SearchList(c.official, list)) << c.region;
        EXPECT_EQ(ListLines(list), c.lines) << c.official << " " << c.region;
        // The pane shows the same list in the same order, each save with the same record.
        auto pane = world.MakePane(c.official, options);
        ASSERT_TRUE(pane->Search());
        EXPECT_EQ(TreeLines(*pane), c.lines);
        for (const OnlineGame& g : list.games)
            for (const OnlineListedSave& s : g.saves) {
                // The order was compared through TreeLines above, so here the save is found by its
                // id, wherever the pane keeps it.
                const auto item = std::find_if(pane->Items().begin(), pane->Items().end(),
                                               [&](const OnlineItem& i) { return i.saveId == s.saveId; });
                // Has to be an ASSERT, since the next checks dereference the iterator.
                ASSERT_NE(item, pane->Items().end()) << s.saveId;
                EXPECT_EQ(item->rank, s.rank) << s.saveId;
                EXPECT_EQ(item->gameId, g.gameId) << s.saveId;
                EXPECT_EQ(item->description, s.description) << s.saveId;
            }
        EXPECT_TRUE(world.messages.empty());
    }

    // No server: no list, and nothing said.
    world.Reset();
    // Nothing is expected to listen on this loopback port, so the configuration cannot be read and
    // SearchList fails before it has an address to ask.
    world.Urls().SetConfigUrl("http://127.0.0.1:1/config.txt");
    OnlineList list;
    EXPECT_FALSE(world.MakeService()->SearchList(true, list));
    EXPECT_FALSE(list.name);
    EXPECT_TRUE(world.messages.empty());
}

TEST(ServiceCalls, DownloadOutcomesAndTheirMessages) {
    struct Case {
        const char* name;
        std::optional<std::string> locateBody; // "{base}" stands for the service's address
        OnlineResult result;
        Lines messages;
    };
    const Case cases[] = {
        {"a save", std::nullopt, OnlineResult::Done, {}},
        {"no record", "RECORD_COUNT=1", OnlineResult::RecordNotFound, {"Error finding the record!"}},
        {"FTP address", "SAVE_URL=ftp://127.0.0.1/halo.zip\r\nRECORD_COUNT=1", OnlineResult::InvalidConnection,
         {"Server requested an invalid connection type"}},
        {"missing archive", "SAVE_URL={base}/saves/none.zip\r\nRECORD_COUNT=1", OnlineResult::DownloadFailed,
         {"Failed to download save!\r\n(the server answered with status 404)"}},
        {"not a save", "SAVE_URL={base}/Ostrel/Ostrel_EU_ENG.txt\r\nRECORD_COUNT=1", OnlineResult::NotValidSave,
         {"This is not a valid Xbox save"}},
    };
    OnlineWorld world(Shared());
    for (const Case& c : cases) {
        world.Reset();
        ASSERT_TRUE(world.Urls().Load());
        if (c.locateBody) {
            std::string body = *c.locateBody;
            if (const size_t at = body.find("{base}"); at != std::string::npos)
                body.replace(at, 6, world.Service().BaseUrl());
            ASSERT_TRUE(world.Service().Control("raw?path=locate&body=" + UrlValue(body)));
        }
        const auto before = TempFiles();
        std::string path;
        const OnlineOutcome outcome = world.MakeService()->DownloadSave(11, path);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.Ok(), c.result == OnlineResult::Done) << c.name;
        EXPECT_TRUE(world.messages.empty()) << c.name << ": the service told the user itself";
        ReportOnlineOutcome(outcome);
        EXPECT_EQ(world.messages, c.messages) << c.name;
        if (outcome.Ok()) {
            SaveDescription d;
            EXPECT_EQ(SaveArchive().ReadInfoAndClose(path, d), ArchiveResult::Valid) << c.name;
            RemoveFile(path);
        } else {
            EXPECT_TRUE(path.empty()) << c.name;
        }
        EXPECT_EQ(TempFiles(), before) << c.name << ": a temporary file was left";
    }
}

// The rows stop the upload at successive points: at the user name, at the list step, at the
// submission and at the server's answer. The call counts show how far each one came.
TEST(ServiceCalls, UploadOutcomes) {
    struct Row {
        const char* name;
        WorldOptions options;
        bool listRead;      // what the list step answers
        bool cancel;        // the submission is cancelled
        OnlineResult result;
        std::string serverText;
        Lines messages;     // once reported
        // Counts add requests, not records: the refused row reaches the server and gives 1, though
        // nothing is published.
        int adds;
    };
    WorldOptions noUser;
    noUser.userName = "";
    WorldOptions badPassword;
    badPassword.password = "wrong";
    const Row rows[] = {
        {"published", {}, true, false, OnlineResult::Published, "Thank you, your save is now online",
         {"Thank you, your save is now online"}, 1},
        {"no user name", noUser, true, false, OnlineResult::RegisterFirst, "",
         {"To upload a save to the Marrowgate community you first need to register\r\n\r\n"
          "Go to 'Settings' and click 'New Registration'"},
         0},
        {"the list cannot be read", {}, false, false, OnlineResult::CannotConnect, "", {"Couldn't connect to server!"},
         0},
        {"cancelled", {}, true, true, OnlineResult::Cancelled, "", {}, 0},
        {"refused", badPassword, true, false, OnlineResult::ServerError, "Unknown user name or wrong password",
         {"The server returned the following error:\r\nUnknown user name or wrong password"}, 1},
    };
    // Not a shared service, because the first row really adds a record.
    OnlineWorld world;
    const std::string source = SourceArchive(world);
    for (const Row& row : rows) {
        world.Reset();
        auto service = world.MakeService(row.options);
        int listCalls = 0;
        std::optional<SaveDescription> offered;
        UploadedSave uploaded;
        const OnlineOutcome outcome = service->Upload(
            source,
            [&](const SaveDescription& d) {
                offered = d;
                // An empty optional is how the caller cancels; a Submission supplies the save name
                // and the comments to publish.
                return row.cancel ? std::nullopt : std::optional(OnlineService::Submission{"Given", "Words"});
            },
            {},
            [&] {
                ++listCalls;
                return row.listRead;
            },
            &uploaded);
        EXPECT_EQ(outcome.result, row.result) << row.name;
        EXPECT_EQ(outcome.serverText, row.serverText) << row.name;
        // A missing user name is noticed before the list is asked for. The cancelled row still
        // expects one list call.
        EXPECT_EQ(listCalls, row.options.userName.empty() ? 0 : 1) << row.name;
        EXPECT_EQ(world.Service().Count("add"), row.adds) << row.name;
        EXPECT_TRUE(world.messages.empty()) << row.name << ": the service told the user itself";
        ReportOnlineOutcome(outcome);
        EXPECT_EQ(world.messages, row.messages) << row.name;
        if (row.result == OnlineResult::Published) {
            ASSERT_TRUE(offered);
            // The description offered for editing carries the user name, while the uploaded one
            // checked below carries the friendly name and the e-mail address.
            EXPECT_EQ(offered->creator, kTestUser);
            EXPECT_GT(uploaded.recordId, 0);
            EXPECT_EQ(uploaded.description.saveName, "Given");
            EXPECT_EQ(uploaded.description.comments, "Words");
            EXPECT_EQ(uploaded.description.creator, kTestFriendly);
            EXPECT_EQ(uploaded.description.creatorEmail, kTestEmail);
        } else {
            // A record id of 0 means that nothing was published, and this also holds after the
            // server has refused the save.
            EXPECT_EQ(uploaded.recordId, 0) << row.name;
        }
    }
}

} // namespace
