// The configuration list, the search, the download and the pane's hooks against the test
// save service.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include "OnlineWorld.h"
#include "archive/FileNames.h"
#include "online/OnlineTransport.h"

namespace {

using Lines = std::vector<std::string>;

// No test here adds a record, so they can all use one service.
WorldOptions Shared() {
    WorldOptions options;
    options.sharedService = true;
    return options;
}

// Waits (at most 10 s) until the service has seen `count` search requests.
bool SearchRequestsReach(OnlineWorld& world, int count) {
    // The steady clock keeps the limit right even if the system time is changed meanwhile. The
    // count is looked at before the time, so a number already reached returns true without a
    // sleep.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (world.Service().Count("select") < count) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A search through the worker, as showing the pane starts it.
bool SearchNow(OnlinePane& pane) {
    pane.StartSearch();
    // Both parts are needed: the wait also succeeds when a search has ended in failure, and only
    // IsListValid tells the two apart.
    return pane.WaitForSearch(10000) && pane.IsListValid();
}

// --- configuration ---------------------------------------------------------------------------------

TEST(ServerConfiguration, LoadsTheFiveUrlsOnceAndThenTakesTheFastPath) {
    OnlineWorld world(Shared());
    ASSERT_TRUE(world.Service().Running());
    ASSERT_TRUE(world.Urls().Load());
    const std::string base = world.Service().BaseUrl();
    EXPECT_EQ(world.Urls().GetSelectSavesUrl(), base + "/select.php");
    EXPECT_EQ(world.Urls().GetRegisterUserUrl(), base + "/register.php");
    EXPECT_EQ(world.Urls().GetAddRecordUrl(), base + "/addrecord.php");
    EXPECT_EQ(world.Urls().GetCompleteRecordUrl(), base + "/complete.php");
    EXPECT_EQ(world.Urls().GetSaveUrl(), base + "/getsave.php");
    // The service going away does not unload the list.
    ASSERT_TRUE(world.Service().Control("config?keys=0"));
    // With no keys on offer a new fetch would fail, so this success, together with the count of 1
    // below, shows that the loaded list was used.
    EXPECT_TRUE(world.Urls().Load());
    EXPECT_EQ(world.Service().Count("config"), 1);
}

// The counts trace the fetches: two failing loads make 2, the load with all five keys makes 3, and
// the load after it adds none because the list is now complete.
TEST(ServerConfiguration, FourOfFiveKeysFailAndAreFetchedAgainNextTime) {
    OnlineWorld world(Shared());
    ASSERT_TRUE(world.Service().Control("config?keys=4")); // no GET_SAVE_URL
    EXPECT_FALSE(world.Urls().Load());
    EXPECT_FALSE(world.Urls().IsLoaded());
    // A failed load does not clear the addresses it has read, so IsLoaded is what tells whether
    // the list is complete.
    EXPECT_EQ(world.Urls().GetSelectSavesUrl(), world.Service().BaseUrl() + "/select.php"); // kept
    EXPECT_FALSE(world.Urls().Load());
    EXPECT_EQ(world.Service().Count("config"), 2);
    ASSERT_TRUE(world.Service().Control("config?keys=5"));
    EXPECT_TRUE(world.Urls().Load());
    EXPECT_TRUE(world.Urls().Load());
    EXPECT_EQ(world.Service().Count("config"), 3);
}

TEST(ServerConfiguration, KeyMatchingAndTrimming) {
    struct Case {
        const char* name;
        std::string body;
        bool loads;
        const char* select; // expected select-saves URL when it loads
    };
    // Supplies the other four keys, so that whether SELECT_SAVES is recognised decides between
    // success and failure.
    const std::string rest = "REGISTER_USER=r\r\nADD_RECORD=a\r\nCOMPLETE_RECORD=c\r\nGET_SAVE_URL=g";
    // Keys match without regard to case and values lose blanks and tabs at both ends, but a blank
    // in front of a key makes it a different key. That leaves four of five, and the load fails.
    const Case cases[] = {
        {"lower-case key, blanks and tabs around the value", "select_saves= \thttp://s \t\r\n" + rest, true, "http://s"},
        {"last occurrence wins", "SELECT_SAVES=one\r\nSELECT_SAVES=two\r\n" + rest, true, "two"},
        {"blank before the key", " SELECT_SAVES=x\r\n" + rest, false, ""},
        {"bare line feeds", "GET_SAVE_URL=g\nSELECT_SAVES=lf\nREGISTER_USER=r\nADD_RECORD=a\nCOMPLETE_RECORD=c\n", true,
         "lf"},
        {"empty file", "", false, ""},
    };
    OnlineWorld world(Shared());
    for (const Case& c : cases) {
        // Without the reset, a case that follows a successful one would take the fast path and see
        // the earlier values.
        world.Reset();
        // The reply travels as a query value, so its line breaks, blanks and equals signs have to
        // pass through UrlValue to arrive unchanged.
        ASSERT_TRUE(world.Service().Control("raw?path=config&body=" + UrlValue(c.body))) << c.name;
        EXPECT_EQ(world.Urls().Load(), c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(world.Urls().GetSelectSavesUrl(), c.select) << c.name;
            EXPECT_EQ(world.Urls().GetSaveUrl(), "g") << c.name;
        }
    }
}

TEST(ServerConfiguration, MissingOrSilentServerFails) {
    OnlineWorld world(Shared());
    // Separate lists are used for the bad addresses, so the world's own list still has its good
    // address for the silent server below.
    ServerUrlList missing;
    missing.SetConfigUrl(world.Service().BaseUrl() + "/no/such/file.txt");
    EXPECT_FALSE(missing.Load());
    ServerUrlList closed;
    closed.SetConfigUrl("http://127.0.0.1:1/Ostrel/Ostrel_EU_ENG.txt");
    EXPECT_FALSE(closed.Load());

    // The connection succeeds here but no answer comes, so only the transfer's own time limit can
    // end the load. The bound of 10 seconds shows that it does.
    ASSERT_TRUE(world.Service().Control("hang?path=config"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(world.Urls().Load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Values are stored line by line as they arrive. The two lines before the stall are therefore
// kept, while GET_SAVE_URL, which stands after it, stays empty.
TEST(ServerConfiguration, AFileThatBreaksOffFailsButKeepsWhatItRead) {
    OnlineWorld world(Shared());
    ASSERT_TRUE(world.Service().Control("raw?path=config&body=" +
                                        UrlValue("SELECT_SAVES=s\r\nADD_RECORD=a\r\n{STALL}GET_SAVE_URL=g\r\n")));
    EXPECT_FALSE(world.Urls().Load());
    EXPECT_EQ(world.Urls().GetSelectSavesUrl(), "s");
    EXPECT_EQ(world.Urls().GetAddRecordUrl(), "a");
    EXPECT_EQ(world.Urls().GetSaveUrl(), "");
}

// Four threads ask at the same time. One has to fetch while the others wait and then find the list
// loaded; without that exclusion the service would count more than one request.
TEST(ServerConfiguration, ConcurrentLoadsFetchOnce) {
    OnlineWorld world(Shared());
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { loaded += world.Urls().Load() ? 1 : 0; });
    // The threads use locals by reference, and the totals below are final only once each thread
    // has ended.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(loaded.load(), 4);
    EXPECT_EQ(world.Service().Count("config"), 1);
}

// --- transfers ------------------------------------------------------------------------------------

TEST(Transfers, ACallbackThatStopsATransferIsReportedAsStopped) {
    OnlineWorld world(Shared());
    // Returning false from the line callback ends the transfer. The status is Stopped and not
    // Failed, so a caller can tell its own decision from a network error.
    const TransferResult lines = ReadReplyLines(world.Service().ConfigUrl(), [](std::string_view) { return false; });
    EXPECT_EQ(lines.status, TransferStatus::Stopped) << "reply lines";

    const std::string path = world.Root() + "/got.zip";
    // Opening with "wb" empties the file, so what a stopped download left does not mix with the
    // next one. The checks inside are EXPECT with a return, because ASSERT cannot be used in a
    // function that returns a value.
    auto download = [&](const std::string& name, bool goOn) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (!file)
            return TransferResult{};
        const TransferResult result = DownloadToFile(world.Service().BaseUrl() + "/saves/" + name, file,
                                                     [goOn](uint64_t) { return goOn; });
        // DownloadToFile leaves the file open, so closing it is up to the caller, also after a
        // stopped or failed transfer.
        std::fclose(file);
        return result;
    };
    EXPECT_EQ(download("halo.zip", false).status, TransferStatus::Stopped) << "download stopped by its callback";
    EXPECT_EQ(download("halo.zip", true).status, TransferStatus::Ok);
    // The server did answer here, but a 404 still counts as a failed transfer and its status ends
    // up in the description.
    const TransferResult missing = download("none.zip", true);
    EXPECT_EQ(missing.status, TransferStatus::Failed);
    EXPECT_EQ(missing.Describe(), "the server answered with status 404");
}

// --- search ---------------------------------------------------------------------------------------

TEST(Search, EachListGivesGamesByNameAndSavesByRank) {
    struct Case {
        bool official;
        int region;
        const char* request;
        Lines tree;
    };
    // The region goes into the request as the number it is, and region 0 has a list of its own. In
    // the last case no saves are found, which is still a successful search that leaves the
    // database node alone in the tree.
    const Case cases[] = {
        {true, 1, "/select.php?SAVE_OFFICIAL=1&SAVE_REGION=1",
         {"0:Official Saves", "1:Amped", "2:Park", "1:burnout", "2:Crash", "1:Halo", "2:Legendary",
          "2:Level 5 - part 2", "2:Also 2"}},
        {false, 1, "/select.php?SAVE_OFFICIAL=0&SAVE_REGION=1",
         {"0:Community Saves", "1:Jet Set Radio", "2:Shibuya", "2:Tokyo"}},
        {true, 0, "/select.php?SAVE_OFFICIAL=1&SAVE_REGION=0", {"0:Official Saves", "1:Only America", "2:x"}},
        {false, 2, "/select.php?SAVE_OFFICIAL=0&SAVE_REGION=2", {"0:Community Saves"}},
    };
    OnlineWorld world(Shared());
    for (const Case& c : cases) {
        world.Reset();
        WorldOptions options;
        options.region = c.region;
        auto pane = world.MakePane(c.official, options);
        EXPECT_TRUE(pane->Search()) << c.request;
        EXPECT_EQ(world.Service().Last("select"), c.request);
        EXPECT_EQ(TreeLines(*pane), c.tree) << c.request;
        EXPECT_TRUE(world.messages.empty());
    }
}

TEST(Search, SaveRecordsCarryTheirDescription) {
    OnlineWorld world(Shared());
    auto pane = world.MakePane(true);
    ASSERT_TRUE(pane->Search());
    // Points into the pane's own items, so it may be used only while the pane lives and does not
    // search again.
    const OnlineItem* level5 = nullptr;
    for (const OnlineItem& item : pane->Items())
        if (item.kind == OnlineSaveItem && item.saveId == 11)
            level5 = &item;
    ASSERT_NE(level5, nullptr);
    EXPECT_EQ(level5->rank, 2);
    EXPECT_EQ(level5->gameId, kHaloId);
    const SaveDescription& d = level5->description;
    EXPECT_EQ(d.gameName, "Halo");
    // The title id is the game id as an unsigned 32-bit number; the cast keeps both sides of the
    // comparison of one type.
    EXPECT_EQ(d.titleId, uint32_t(kHaloId));
    EXPECT_EQ(d.saveName, "Level 5 - part 2");
    EXPECT_EQ(d.comments, "Cleared: 100%");
    // The description keeps the date as this text. GetTipText turns it into "15 Nov 2004
    // 13:45:07".
    EXPECT_EQ(d.date, "20041115 13:45:07");
    EXPECT_EQ(d.creator, "Ann");
    EXPECT_EQ(d.creatorEmail, "ann@x.example");
    EXPECT_EQ(d.blocks, 4u);
    // Amped, burnout and Halo: games are counted once, however many saves they have.
    EXPECT_EQ(pane->Games().size(), 3u);
}

TEST(Search, OddRepliesFromTheService) {
    // Carries no RANK line, which the case about ranks relies on.
    const std::string good = "[SAVE]\r\nSAVE_ID=1\r\nSAVE_NAME=a\r\nGAME_NAME=G\r\nGAME_ID=9\r\n[/SAVE]\r\n";
    struct Case {
        const char* name;
        std::string body;
        Lines tree;
    };
    // In the ranks case only save 3 has a rank, 1, so it comes first; saves 1 and 2 have none and
    // follow in the order of the reply. The first case shows that RECORD_COUNT is not held against
    // the list: two records are announced, one is dropped, and the list is still valid.
    const Case cases[] = {
        {"record without GAME_ID dropped",
         "DATABASE_NAME=D\r\nRECORD_COUNT=2\r\n[SAVE]\r\nSAVE_ID=2\r\nSAVE_NAME=b\r\nGAME_NAME=G\r\n[/SAVE]\r\n" + good,
         {"0:D", "1:G", "2:a"}},
        {"no DATABASE_NAME: an empty but valid list", good, {}},
        {"equal ranks keep the reply's order",
         "DATABASE_NAME=D\r\nRECORD_COUNT=3\r\n" + good +
             "[SAVE]\r\nSAVE_ID=2\r\nSAVE_NAME=b\r\nGAME_NAME=G\r\nGAME_ID=9\r\n[/SAVE]\r\n"
             "[SAVE]\r\nSAVE_ID=3\r\nSAVE_NAME=c\r\nGAME_NAME=G\r\nGAME_ID=9\r\nRANK=1\r\n[/SAVE]",
         {"0:D", "1:G", "2:c", "2:a", "2:b"}},
        {"a long line is cut, not fatal", "DATABASE_NAME={LONG}\r\nRECORD_COUNT=1\r\n" + good,
         {"0:" + std::string(kMaxReplyLineLength - 14, 'x'), "1:G", "2:a"}},
    };
    OnlineWorld world(Shared());
    for (const Case& c : cases) {
        world.Reset();
        // The service puts 200000 characters in place of {LONG}. The line is cut at
        // kMaxReplyLineLength, and as "DATABASE_NAME=" takes 14 of those characters, the name
        // expected above has kMaxReplyLineLength - 14 of them.
        ASSERT_TRUE(world.Service().Control("raw?path=select&long=200000&body=" + UrlValue(c.body)));
        auto pane = world.MakePane(true);
        pane->StartSearch();
        ASSERT_TRUE(pane->WaitForSearch(10000)) << c.name;
        EXPECT_TRUE(pane->IsListValid()) << c.name;
        EXPECT_EQ(TreeLines(*pane), c.tree) << c.name;
    }
}

TEST(Search, AReplyThatBreaksOffKeepsItsNodesButNoValidList) {
    OnlineWorld world(Shared());
    const std::string body = "DATABASE_NAME=D\r\nRECORD_COUNT=2\r\n[SAVE]\r\nSAVE_ID=1\r\nSAVE_NAME=a\r\n"
                             "GAME_NAME=G\r\nGAME_ID=9\r\n[/SAVE]\r\n[SAVE]\r\nSAVE_ID=2\r\n{STALL}";
    ASSERT_TRUE(world.Service().Control("raw?path=select&body=" + UrlValue(body)));
    auto pane = world.MakePane(true);
    pane->StartSearch();
    ASSERT_TRUE(pane->WaitForSearch(10000));
    EXPECT_FALSE(pane->IsListValid());
    EXPECT_EQ(TreeLines(*pane), (Lines{"0:D", "1:G", "2:a"}));
    // The search says once that it failed, and the pane keeps saying why it has no list.
    EXPECT_EQ(world.messages, Lines{"The online service could not be reached: its list of saves could not be read "
                                    "(the server stopped answering). Check the configuration address in Settings."});
    EXPECT_EQ(pane->EmptyText(), OnlinePane::kEmptyUnreachable);
}

TEST(Search, AReplyWithoutEndFailsAtTheSizeLimitAndKeepsItsNodes) {
    OnlineWorld world(Shared());
    const std::string body = "DATABASE_NAME=D\r\nRECORD_COUNT=1\r\n[SAVE]\r\nSAVE_ID=1\r\nSAVE_NAME=a\r\n"
                             "GAME_NAME=G\r\nGAME_ID=9\r\n[/SAVE]\r\n{LONG}";
    // The {LONG} part alone is as large as the limit, so together with the record in front of it
    // the reply goes beyond kMaxReplyBytes. The record was read before that point and stays in the
    // tree.
    ASSERT_TRUE(world.Service().Control("raw?path=select&long=" + std::to_string(kMaxReplyBytes) +
                                        "&body=" + UrlValue(body)));
    auto pane = world.MakePane(true);
    // Search runs in the calling thread and returns its own result, so there is nothing to wait
    // for.
    EXPECT_FALSE(pane->Search());
    EXPECT_EQ(TreeLines(*pane), (Lines{"0:D", "1:G", "2:a"}));
}

TEST(Search, FailureLeavesNoValidListAndTheClickHint) {
    OnlineWorld world(Shared());
    ASSERT_TRUE(world.Service().Control("config?keys=4"));
    auto official = world.MakePane(true);
    auto community = world.MakePane(false);
    official->StartSearch();
    ASSERT_TRUE(official->WaitForSearch(10000));
    EXPECT_FALSE(official->IsListValid());
    EXPECT_FALSE(official->IsBusy());
    EXPECT_TRUE(TreeLines(*official).empty());
    EXPECT_EQ(official->GetTipText(nullptr), "Click on the official button");
    EXPECT_EQ(community->GetTipText(nullptr), "Click on the community button");
    EXPECT_FALSE(official->HasContextMenu());
    EXPECT_EQ(world.messages, Lines{"The online service could not be reached: its configuration at " +
                                    world.Service().ConfigUrl() +
                                    " could not be read. Check the configuration address in Settings."});
    EXPECT_EQ(official->EmptyText(), OnlinePane::kEmptyUnreachable);
    EXPECT_EQ(community->EmptyText(), "Click on the community button to see the saves");
    // Showing the pane again searches again.
    ASSERT_TRUE(world.Service().Control("config?keys=5"));
    official->StartSearch();
    ASSERT_TRUE(official->WaitForSearch(10000));
    EXPECT_TRUE(official->IsListValid());
}

TEST(Search, WorkerTellsTheMainWindow) {
    OnlineWorld world(Shared());
    auto pane = world.MakePane(false);
    // The host functions can be called from the worker while the test reads the results, so events
    // and operations are touched only under this lock.
    std::mutex lock;
    Lines events;
    int operations = 0;
    FunctionHost host;
    auto note = [&](std::string e) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(std::move(e));
    };
    host.searchNotice = [&](bool started) { note(started ? "started" : "finished"); };
    host.setEnabled = [&](bool on) { note(on ? "enable" : "disable"); };
    // Takes the lock itself and does not call note: the sum and the event change together, and
    // locking the same std::mutex a second time in one thread is not allowed.
    host.countOperation = [&](int delta) {
        std::lock_guard<std::mutex> guard(lock);
        operations += delta;
        events.push_back(delta > 0 ? "+1" : "-1");
    };
    pane->SetHost(&host);
    pane->StartSearch();
    ASSERT_TRUE(pane->WaitForSearch(10000));
    pane->StartSearch(); // the list is valid: nothing happens
    EXPECT_TRUE(pane->WaitForSearch(10000));
    {
        // The block ends the lock before the next search starts. If it were still held, the worker
        // would block in its first host call and the wait below would run out.
        std::lock_guard<std::mutex> guard(lock);
        // The order matters: the operation is counted before the window is disabled and taken back
        // before it is enabled, with the two notices outermost. The single set of events also
        // shows that the second StartSearch reported nothing.
        EXPECT_EQ(events, (Lines{"started", "+1", "disable", "-1", "enable", "finished"}));
        EXPECT_EQ(operations, 0);
    }
    EXPECT_EQ(world.Service().Count("select"), 1);
    // Unlike StartSearch, the refresh command searches again although the list is valid, which
    // brings the count of requests to 2.
    pane->OnContextCommand(OnlinePane::kRefreshCommand);
    ASSERT_TRUE(pane->WaitForSearch(10000));
    EXPECT_EQ(world.Service().Count("select"), 2);
    EXPECT_TRUE(pane->IsListValid());
}

TEST(Search, ANewSearchNeedNotWaitForTheLastFinishedNotice) {
    OnlineWorld world(Shared());
    auto pane = world.MakePane(true);
    std::atomic<int> finished{0};
    FunctionHost host;
    // The main window may start the next search while it handles the finished notice, that is
    // while the old worker is still inside it.
    host.searchNotice = [&](bool started) {
        // Only the first finished notice starts another search; otherwise each search would set
        // off the next without end. Refresh must not wait here for the old worker to finish,
        // because that worker is still inside this very call.
        if (!started && ++finished == 1)
            pane->Refresh();
    };
    pane->SetHost(&host);
    pane->StartSearch();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait is on the number of notices first. WaitForSearch alone could be satisfied by the
    // first search, before the second one has been started.
    while (finished.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(pane->WaitForSearch(10000));
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(world.Service().Count("select"), 2);
    EXPECT_TRUE(pane->IsListValid());
}

TEST(Search, CancelStopsAtTheNextLine) {
    OnlineWorld world(Shared());
    std::string body = "DATABASE_NAME=D\r\nRECORD_COUNT=3\r\n";
    for (int id = 1; id <= 3; ++id)
        body += "[SAVE]\r\nSAVE_ID=" + std::to_string(id) + "\r\nSAVE_NAME=s" + std::to_string(id) +
                "\r\nGAME_NAME=G\r\nGAME_ID=9\r\n[/SAVE]\r\n";
    ASSERT_TRUE(world.Service().Control("raw?path=select&body=" + UrlValue(body)));
    auto pane = world.MakePane(true);
    std::atomic<int> lines{0};
    std::atomic<bool> enabledAgain{false};
    FunctionHost host;
    // Called before each line is handled (and once when the worker starts).
    host.scrollToTop = [&] {
        if (++lines == 14) // the worker's own call, then lines 1 to 13: line 14 is record 2's [/SAVE]
            pane->Cancel();
    };
    host.setEnabled = [&](bool on) {
        if (on)
            enabledAgain = true;
    };
    pane->SetHost(&host);
    pane->StartSearch();
    ASSERT_TRUE(pane->WaitForSearch(10000));
    // The worker looks for the cancel before it goes on to another line, so there is no fifteenth
    // call.
    EXPECT_EQ(lines.load(), 14);
    // Record 2 had its names and ids read but not its [/SAVE], so it is left out.
    EXPECT_EQ(TreeLines(*pane), (Lines{"0:D", "1:G", "2:s1"}));
    // A cancelled search leaves the list valid, unlike a reply that breaks off.
    EXPECT_TRUE(pane->IsListValid());
    EXPECT_FALSE(enabledAgain.load()); // a closing window is not enabled again
}

TEST(Search, CancelAlsoEndsAWaitForASilentServer) {
    OnlineWorld world(Shared());
    // The longer limit keeps the silent server from ending the search by timeout, so that an end
    // within 5 seconds has to come from Cancel.
    SetOnlineTimeouts(OnlineTimeouts{2, 30});
    // With the configuration loaded, the request that hangs is the search itself.
    ASSERT_TRUE(world.Urls().Load());
    ASSERT_TRUE(world.Service().Control("hang?path=select"));
    auto pane = world.MakePane(true);
    pane->StartSearch();
    ASSERT_TRUE(SearchRequestsReach(world, 1)); // the worker now waits for the silent server
    const auto start = std::chrono::steady_clock::now();
    pane->Cancel();
    ASSERT_TRUE(pane->WaitForSearch(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// --- download ---------------------------------------------------------------------------------------

TEST(Download, StoresTheArchiveWithProgress) {
    OnlineWorld world(Shared());
    auto pane = world.MakePane(true);
    ASSERT_TRUE(pane->Search());
    // CanStartDrag also remembers the save as the drag source. Download takes no id and fetches
    // the remembered one, so this call has to come first.
    ASSERT_TRUE(pane->CanStartDrag(OnlineSaveNode(*pane, 12)));
    std::vector<float> progress;
    std::string path;
    ASSERT_TRUE(pane->Download(path, [&](float f) { progress.push_back(f); }));
    EXPECT_EQ(world.Service().Last("locate"), "/getsave.php?SAVE_ID=12");
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two binary archives.
    EXPECT_TRUE(ReadFile(path) == ReadFile(world.HaloArchivePath())) << "downloaded bytes differ";
    // With fewer than two values the loop below would compare nothing and pass without having
    // tested the order.
    ASSERT_GE(progress.size(), 2u);
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i], progress[i - 1]);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    EXPECT_TRUE(world.messages.empty());
    EXPECT_TRUE(RemoveFile(path));
}

TEST(Download, ProgressWrapsWhenTheSizeIsTooSmallAndSurvivesNoSize) {
    OnlineWorld world(Shared());
    // The stated size is only the service's word. 5000 is less than the archive, so the fraction
    // passes 1 and starts again lower; 0 and -5 give nothing usable to divide by. The download has
    // to be complete in each case.
    for (const char* size : {"5000", "0", "-5"}) {
        world.Reset();
        const std::string body = "SAVE_URL=" + world.Service().BaseUrl() + "/saves/halo.zip\r\nRECORD_COUNT=1\r\nFILE_SIZE=" + size;
        ASSERT_TRUE(world.Service().Control("raw?path=locate&body=" + UrlValue(body)));
        auto pane = world.MakePane(true);
        std::vector<float> progress;
        std::string path;
        // DownloadSave takes the id directly, so neither a search nor a drag source is needed.
        ASSERT_TRUE(pane->DownloadSave(11, path, [&](float f) { progress.push_back(f); })) << size;
        EXPECT_EQ(ReadFile(path).size(), SampleArchiveBytes().size()) << size;
        bool fell = false;
        for (size_t i = 0; i < progress.size(); ++i) {
            // isfinite catches an infinity or NaN, as a division by a size of 0 could give.
            EXPECT_TRUE(std::isfinite(progress[i]) && progress[i] >= 0.0f && progress[i] <= 1.0f) << size;
            if (i > 0 && progress[i] < progress[i - 1])
                fell = true;
        }
        // Only the size that is too small may make the progress fall. The conversion to
        // std::string makes this a comparison of text and not of pointers.
        EXPECT_EQ(fell, std::string(size) == "5000") << size;
        RemoveFile(path);
    }
}

TEST(Download, FailuresAndTheirMessages) {
    struct Case {
        const char* name;
        std::string locateBody; // "{base}" stands for the service's address
        Lines messages;
    };
    // The first two cases have a good address and still fail, because the reply has to say that
    // there is exactly one record. The third has the count but no address and gets the same
    // message.
    const Case cases[] = {
        {"two records", "SAVE_URL={base}/saves/halo.zip\r\nRECORD_COUNT=2", {"Error finding the record!"}},
        {"no count", "SAVE_URL={base}/saves/halo.zip", {"Error finding the record!"}},
        {"no URL", "RECORD_COUNT=1", {"Error finding the record!"}},
        {"FTP address", "SAVE_URL=ftp://127.0.0.1/halo.zip\r\nRECORD_COUNT=1",
         {"Server requested an invalid connection type"}},
        {"missing archive", "SAVE_URL={base}/saves/none.zip\r\nRECORD_COUNT=1",
         {"Failed to download save!\r\n(the server answered with status 404)"}},
        {"closed port", "SAVE_URL=http://127.0.0.1:1/x.zip\r\nRECORD_COUNT=1",
         {"Failed to download save!\r\n(Couldn't connect to server)"}},
        {"silent archive server", "SAVE_URL={base}/Ostrel/Ostrel_EU_ENG.txt\r\nRECORD_COUNT=1",
         {"Failed to download save!\r\n(the server stopped answering)"}},
        {"archive breaks off", "SAVE_URL={base}/Ostrel/Ostrel_EU_ENG.txt\r\nRECORD_COUNT=1",
         {"Failed to download save!\r\n(the server stopped answering)"}},
    };
    OnlineWorld world(Shared());
    for (const Case& c : cases) {
        world.Reset();
        // Has to come before the configuration address is made to hang or break off below, or
        // DownloadSave would fail on the configuration and never reach the archive.
        ASSERT_TRUE(world.Urls().Load());
        std::string body = c.locateBody;
        if (const size_t at = body.find("{base}"); at != std::string::npos)
            body.replace(at, 6, world.Service().BaseUrl());
        ASSERT_TRUE(world.Service().Control("raw?path=locate&body=" + UrlValue(body)));
        // The configuration is loaded: its address can stand for an archive server that misbehaves.
        if (std::string(c.name) == "silent archive server") {
            ASSERT_TRUE(world.Service().Control("hang?path=config"));
        }
        if (std::string(c.name) == "archive breaks off") {
            // Some bytes arrive before the silence, so a partly written temporary file exists and
            // has to be removed.
            ASSERT_TRUE(world.Service().Control("raw?path=config&body=" + UrlValue("PK\x03\x04 part of a zip{STALL}")));
        }
        auto pane = world.MakePane(true);
        const auto before = TempFiles();
        std::string path;
        EXPECT_FALSE(pane->DownloadSave(11, path, {})) << c.name;
        EXPECT_EQ(world.messages, c.messages) << c.name;
        // An empty path tells the caller that there is no file to use or to delete.
        EXPECT_TRUE(path.empty()) << c.name;
        EXPECT_EQ(TempFiles(), before) << c.name << ": a temporary file was left";
    }
}

TEST(Download, NoTemporaryFileGivesItsMessage) {
    OnlineWorld world(Shared());
    auto pane = world.MakePane(true);
    const char* was = std::getenv("TMPDIR");
    // The text is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable. The optional keeps "not set" apart from "set to nothing".
    const std::optional<std::string> tmp = was ? std::optional<std::string>(was) : std::nullopt;
    // The folder does not exist, so a temporary file cannot be created in it.
    setenv("TMPDIR", (world.Root() + "/no/such/folder").c_str(), 1);
    std::string path;
    const bool downloaded = pane->DownloadSave(11, path, {});
    // Restored before the checks, so that later tests in this process find their temporary folder
    // again. A variable that was not set is removed, not set to an empty text.
    if (tmp)
        setenv("TMPDIR", tmp->c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_FALSE(downloaded);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(world.messages, Lines{"Error opening the output file!"});
    // The record is looked up before the output file is opened, so the service has seen one
    // request even though nothing could be stored.
    EXPECT_EQ(world.Service().Count("locate"), 1);
}

TEST(Download, TooLargeIsStoppedAndRemoved) {
    OnlineWorld world(Shared());
    // 100000 bytes over the limit, so the download has to be stopped while data is still arriving.
    ASSERT_TRUE(world.Service().Control("big?bytes=" + std::to_string(OnlinePane::kMaxDownloadBytes + 100000)));
    auto pane = world.MakePane(true);
    const auto before = TempFiles();
    std::string path;
    EXPECT_FALSE(pane->DownloadSave(11, path, {}));
    // The user gets the reason for the stop, not just the news that the transfer was stopped.
    EXPECT_EQ(world.messages, Lines{"Failed to download save!\r\n(the archive is larger than 64 MiB, more than any save)"});
    EXPECT_EQ(TempFiles(), before);
}

TEST(Download, SilentLookupsShowNothing) {
    OnlineWorld world(Shared());
    auto pane = world.MakePane(true);
    std::string path;
    // No drag source, then a game node as the drag source.
    EXPECT_FALSE(pane->Download(path, {}));
    ASSERT_TRUE(pane->Search());
    EXPECT_FALSE(pane->CanStartDrag(pane->GetDatabaseNode()));
    EXPECT_FALSE(pane->CanStartDrag(pane->Tree().GetChildItem(pane->GetDatabaseNode())));
    EXPECT_FALSE(pane->Download(path, {}));
    EXPECT_EQ(world.Service().Count("locate"), 0);
    // A locate request that gets no answer.
    ASSERT_TRUE(world.Service().Control("hang?path=locate"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pane->DownloadSave(11, path, {}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Only the lookups without a save are silent: a service that does not answer is said.
    EXPECT_EQ(world.messages, Lines{"The online service could not be reached: the save's address could not be read "
                                    "(the server stopped answering). Check the configuration address in Settings."});
}

TEST(Search, AFailedConfigurationNamesItsAddressWithoutTheLogin) {
    OnlineWorld world(Shared());
    struct Case {
        std::string configUrl;
        std::string said; // what comes between the message's two fixed parts
    };
    const std::string port = std::to_string(world.Service().HttpPort());
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/missing.txt",
         "its configuration at http://127.0.0.1:" + port + "/missing.txt could not be read"},
        {"http://sam:secret@127.0.0.1:" + port + "/missing.txt?k=1",
         "its configuration at http://127.0.0.1:" + port + "/missing.txt?k=1 could not be read"},
        {"", "no configuration address is set"},
    };
    for (const Case& c : cases) {
        world.Reset();
        world.Urls().SetConfigUrl(c.configUrl);
        auto pane = world.MakePane(true);
        EXPECT_FALSE(SearchNow(*pane)) << c.configUrl;
        EXPECT_EQ(world.messages, Lines{"The online service could not be reached: " + c.said +
                                        ". Check the configuration address in Settings."})
            << c.configUrl;
    }
}

// --- hooks ----------------------------------------------------------------------------------------------

TEST(PaneHooks, TipTexts) {
    OnlineWorld world(Shared());
    auto pane = world.MakePane(true);
    EXPECT_EQ(pane->GetTipText(nullptr), "Click on the official button");
    ASSERT_TRUE(SearchNow(*pane));
    TreeItem* database = pane->GetDatabaseNode();
    TreeItem* amped = pane->Tree().GetChildItem(database);
    // Two steps along the siblings, as burnout stands between Amped and Halo.
    TreeItem* halo = pane->Tree().GetNextSiblingItem(pane->Tree().GetNextSiblingItem(amped));
    // The hint to click the button is given only while there is no valid list; after a search, a
    // place without a node has no tip.
    EXPECT_EQ(pane->GetTipText(nullptr), "");
    EXPECT_EQ(pane->GetTipText(database), "");
    EXPECT_EQ(pane->GetTipText(amped), "Game: Amped\r\n1 save\r\n");
    EXPECT_EQ(pane->GetTipText(halo), "Game: Halo\r\n3 saves\r\n");
    EXPECT_EQ(pane->GetTipText(OnlineSaveNode(*pane, 11)),
              "Game: Halo\r\nSave: Level 5 - part 2\r\nDescription: Cleared: 100%\r\nCreated By: Ann\r\n"
              "Email: ann@x.example\r\nDate: 15 Nov 2004 13:45:07\r\nSize: 4 blocks\r\n");
    // Details the record lacks get no line at all, whereas the size is shown even when it is 0
    // blocks.
    EXPECT_EQ(pane->GetTipText(OnlineSaveNode(*pane, 12)), "Game: Halo\r\nSave: Legendary\r\nSize: 0 blocks\r\n");
}

TEST(PaneHooks, ActivationMenuAndDrops) {
    OnlineWorld world(Shared());
    auto pane = world.MakePane(false);
    // The host functions write down what the pane asks for, so the checks below can compare calls
    // without a main window.
    std::vector<SaveDescription> shown;
    Lines transfers;
    FunctionHost host;
    host.showDetails = [&](const SaveDescription& d) { shown.push_back(d); };
    host.startTransfer = [&](PaneKind target, PaneKind source) {
        // The pane kinds are written as numbers, target first: "transfer 2,0" is a transfer into
        // this community pane, 2, from kind 0.
        transfers.push_back("transfer " + std::to_string(int(target)) + "," + std::to_string(int(source)));
    };
    host.startFileTransfer = [&](PaneKind target, const std::string& path, bool fromDatabase) {
        transfers.push_back("file " + std::to_string(int(target)) + "," + path + "," + (fromDatabase ? "1" : "0"));
    };
    pane->SetHost(&host);
    EXPECT_FALSE(pane->HasContextMenu());
    ASSERT_TRUE(SearchNow(*pane));
    EXPECT_TRUE(pane->HasContextMenu());

    TreeItem* game = pane->Tree().GetChildItem(pane->GetDatabaseNode());
    // Activating a game or the database node must not ask for details; only a save has a
    // description to show.
    pane->OnItemActivate(game);
    pane->OnItemActivate(pane->GetDatabaseNode());
    EXPECT_TRUE(shown.empty());
    pane->OnItemActivate(OnlineSaveNode(*pane, 22));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].saveName, "Shibuya");

    struct Drop {
        const char* name;
        OnlineDropOffer offer;
        bool allowed;
        const char* transfer;
    };
    // A card save is accepted only with the number of this program, 0x1234, and files only when
    // there is exactly one. The flag for a file from the database does not decide about the drop,
    // but is passed on to the host.
    const Drop drops[] = {
        {"card save of this program", {uintptr_t(0x1234), {}, false}, true, "transfer 2,0"},
        {"card save of another program", {uintptr_t(0x9999), {}, false}, false, nullptr},
        {"one file", {std::nullopt, {"/x/a.zip"}, false}, true, "file 2,/x/a.zip,0"},
        {"one file from the database", {std::nullopt, {"/db/b.zip"}, true}, true, "file 2,/db/b.zip,1"},
        {"two files", {std::nullopt, {"/a", "/b"}, false}, false, nullptr},
        {"nothing usable", {std::nullopt, {}, false}, false, nullptr},
    };
    for (const Drop& d : drops) {
        transfers.clear();
        EXPECT_EQ(pane->OnDragEnter(d.offer), d.allowed) << d.name;
        // OnDragOver gets no offer and repeats the answer found by OnDragEnter, so the enter call
        // has to come first for each offer.
        EXPECT_EQ(pane->OnDragOver(), d.allowed) << d.name;
        // Refused drops have a null transfer text, from which no string may be built.
        if (d.allowed) {
            EXPECT_TRUE(pane->OnDrop(d.offer)) << d.name;
            EXPECT_EQ(transfers, Lines{d.transfer}) << d.name;
        }
    }
}

TEST(PaneHooks, RefreshWhileBusyDoesNothing) {
    OnlineWorld world(Shared());
    auto pane = world.MakePane(true);
    ASSERT_TRUE(SearchNow(*pane));
    // Set only after the first search has succeeded, so that the refresh below is the one that
    // hangs.
    ASSERT_TRUE(world.Service().Control("hang?path=select"));
    SetOnlineTimeouts(OnlineTimeouts{2, 30});
    pane->Refresh();
    // Waits for the second request, the first being that of SearchNow. From here on the worker is
    // known to be in the middle of its search.
    ASSERT_TRUE(SearchRequestsReach(world, 2));
    EXPECT_TRUE(pane->IsBusy());
    pane->OnContextCommand(OnlinePane::kRefreshCommand);
    pane->StartSearch();
    // Gives a search started by mistake the time to reach the service; without the pause the count
    // could be read too early and still be 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(world.Service().Count("select"), 2);
    // Ends the wait for the silent server at once, so the test need not sit out the long timeout
    // set above.
    pane->Cancel();
    ASSERT_TRUE(pane->WaitForSearch(10000));
}

} // namespace
