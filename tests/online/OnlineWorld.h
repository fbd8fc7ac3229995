#pragma once
// One test's online world: the save service with a standard set of records, user settings
// read from a small settings file, a server URL list of its own, and the message boxes caught.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SaveServiceFixture.h"
#include "online/OnlinePane.h"
#include "online/OnlineService.h"
#include "online/ServerUrlList.h"
#include "settings/UserSettings.h"

inline constexpr const char* kTestUser = "sam";
inline constexpr const char* kTestPassword = "Pw-Secret-7731";
inline constexpr const char* kTestFriendly = "Sam the Saver";
inline constexpr const char* kTestEmail = "sam@saves.example";
inline constexpr int kHaloId = 0x4d530004;

// The records of the standard fixture (official region 1: Halo x3, burnout, Amped; official
// region 0: Only America; community region 1: Jet Set Radio x2). Every record serves saves/halo.zip.
std::string StandardFixture();

// A valid save archive a little over four blocks of 4096 bytes once compressed.
std::string SampleArchiveBytes();

// A host whose operations are set per test; an unset one does nothing.
struct FunctionHost : OnlineHost {
    std::function<void(bool started)> searchNotice;
    std::function<void(bool enabled)> setEnabled;
    std::function<void()> scrollToTop;
    std::function<void(int delta)> countOperation;
    std::function<void(const SaveDescription&)> showDetails;
    std::function<void(PaneKind target, PaneKind source)> startTransfer;
    std::function<void(PaneKind target, const std::string& path, bool fromPcDatabase)> startFileTransfer;

    void SearchNotice(bool started) override { if (searchNotice) searchNotice(started); }
    void SetPaneEnabled(bool enabled) override { if (setEnabled) setEnabled(enabled); }
    void ScrollToTop() override { if (scrollToTop) scrollToTop(); }
    void IncrementActiveOperations() override { if (countOperation) countOperation(+1); }
    void DecrementActiveOperations() override { if (countOperation) countOperation(-1); }
    void ShowDetails(const SaveDescription& d, const std::shared_ptr<const Picture>& picture) override {
        detailsPicture = picture;
        if (showDetails)
            showDetails(d);
    }
    std::shared_ptr<const Picture> detailsPicture; // what the last details dialog was shown
    void StartTransfer(PaneKind target, PaneKind source) override { if (startTransfer) startTransfer(target, source); }
    void StartFileTransfer(PaneKind target, const std::string& path, bool fromPcDatabase) override {
        if (startFileTransfer)
            startFileTransfer(target, path, fromPcDatabase);
    }
};

struct WorldOptions {
    std::string userName = kTestUser;
    std::string password = kTestPassword;
    int region = 1;
    // The world uses the one service of the test binary (reset for it) instead of starting its
    // own; only for binaries whose tests never add records.
    bool sharedService = false;
    // The service also listens for https, and transfers trust its certificate.
    bool tls = false;
};

class OnlineWorld {
public:
    explicit OnlineWorld(const WorldOptions& options = {});
    ~OnlineWorld();

    SaveService& Service() { return *service_; }
    ServerUrlList& Urls() { return *urls_; }
    // A pane of this world (official or community), with the world's settings or with others.
    std::unique_ptr<OnlinePane> MakePane(bool official);
    std::unique_ptr<OnlinePane> MakePane(bool official, const WorldOptions& options);
    // The service without a pane, the same way.
    std::unique_ptr<OnlineService> MakeService();
    std::unique_ptr<OnlineService> MakeService(const WorldOptions& options);
    // Back to the start for the next case of a table: the service's controls and counts, a
    // server URL list that has not loaded yet, no messages. Records uploaded meanwhile stay.
    void Reset();
    const std::string& Root() const { return root_; }
    // The archive every record serves.
    std::string HaloArchivePath() const { return service_->Root() + "/saves/halo.zip"; }

    // The message boxes shown so far.
    std::vector<std::string> messages;

private:
    std::string root_;
    const UserSettings& SettingsFor(const WorldOptions& options);

    std::shared_ptr<SaveService> service_;
    std::unique_ptr<ServerUrlList> urls_;
    std::deque<UserSettings> settings_;
    WorldOptions options_;
};

// XBO*.tmp files in the test's temporary folder.
std::vector<std::string> TempFiles();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// Every item of the tree as "depth:text" in display order.
std::vector<std::string> TreeLines(const OnlinePane& pane);
// The first save node of the list, or none.
TreeItem* FirstOnlineSave(OnlinePane& pane);
// The node of the save with that id, or none.
TreeItem* OnlineSaveNode(OnlinePane& pane, int32_t saveId);
