/*
 * Sets up the surroundings of the online tests: a save service with fixed records, settings files,
 * and panes or services that talk to it. The constructor points the message handler, certificate
 * file and timeouts, which are shared by the whole process, at this world, and the destructor
 * clears the first two, so two worlds must not be alive together. Messages to the user are
 * collected in a list instead of being shown. A shared service outlives the world and is brought
 * back to its start by a reset command. The free functions at the end turn trees and temporary
 * files into values that tests can compare.
 */
#include "OnlineWorld.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../archive/ArchiveFixtures.h"
#include "base/MessageRoutine.h"
#include "online/OnlineTransport.h"

namespace fs = std::filesystem;

// Tests compare whole trees and counts, so a changed record here changes their expected results.
// The records include awkward cases on purpose of the data: ids 11 and 15 share rank 2, id 14 has
// no rank, burnout is in lower case, and id 31 belongs to region 0 while the rest use region 1.
std::string StandardFixture() {
    return R"({"databases": {"official": "Official Saves", "community": "Community Saves"},
 "accounts": [{"user": "sam", "password": "Pw-Secret-7731", "friendly": "Sam the Saver", "email": "sam@saves.example"}],
 "records": [
  {"id": 11, "list": "official", "region": 1, "game_id": 1297285124, "game_name": "Halo", "save_name": "Level 5 - part 2",
   "comments": "Cleared: 100%", "blocks": 4, "rank": 2, "date": "20041115 13:45:07", "creator": "Ann", "email": "ann@x.example",
   "file": "halo.zip"},
  {"id": 12, "list": "official", "region": 1, "game_id": 1297285124, "game_name": "Halo", "save_name": "Legendary",
   "rank": 7, "file": "halo.zip"},
  {"id": 13, "list": "official", "region": 1, "game_id": 5, "game_name": "burnout", "save_name": "Crash", "rank": 1,
   "file": "halo.zip"},
  {"id": 14, "list": "official", "region": 1, "game_id": 6, "game_name": "Amped", "save_name": "Park", "file": "halo.zip"},
  {"id": 15, "list": "official", "region": 1, "game_id": 1297285124, "game_name": "Halo", "save_name": "Also 2", "rank": 2,
   "file": "halo.zip"},
  {"id": 21, "list": "community", "region": 1, "game_id": 7, "game_name": "Jet Set Radio", "save_name": "Tokyo", "rank": 3,
   "file": "halo.zip"},
  {"id": 22, "list": "community", "region": 1, "game_id": 7, "game_name": "Jet Set Radio", "save_name": "Shibuya",
   "rank": 9, "file": "halo.zip"},
  {"id": 31, "list": "official", "region": 0, "game_id": 8, "game_name": "Only America", "save_name": "x", "file": "halo.zip"}
 ]})";
}

std::string SampleArchiveBytes() {
    // The archive is built once and each caller gets a copy of the same bytes, which lets a test
    // compare a file with a later call.
    static std::once_flag once;
    static std::string bytes;
    std::call_once(once, [] {
        std::vector<FixtureFile> files = SampleSave();
        // Data that does not compress, so that the archive spans several 4096-byte blocks.
        std::string noise;
        // The fixed seed and the unsigned wrap-around give the same bytes on each run. The top
        // byte is used because the low bits of such a generator repeat quickly. 20000 bytes fill
        // more than four blocks of 4096.
        uint32_t x = 12345;
        for (int i = 0; i < 20000; ++i) {
            x = x * 1103515245u + 12345u;
            noise.push_back(char(x >> 24));
        }
        files.push_back({"UDATA/4d530004/00112233/noise.bin", noise});
        const std::string dir = FreshFolder("sample-archive");
        ZipWithWriter(files, dir + "/a.zip");
        bytes = ReadWholeFile(dir + "/a.zip");
    });
    return bytes;
}

namespace {
// A service over its own folder, serving the standard records.
std::shared_ptr<SaveService> StartService(const std::string& root, bool tls = false) {
    fs::create_directories(root + "/saves");
    // Each standard record names halo.zip, so this one archive serves them all.
    WriteWholeFile(root + "/saves/halo.zip", SampleArchiveBytes());
    return std::make_shared<SaveService>(root, StandardFixture(), tls);
}

// Starting the service costs a good part of a short test; it ends with the test binary.
std::shared_ptr<SaveService> SharedService() {
    // Started on the first call, so a run that never asks for the shared service does not pay for
    // it.
    static const std::shared_ptr<SaveService> service = StartService(FreshFolder("shared-service"));
    return service;
}
} // namespace

OnlineWorld::OnlineWorld(const WorldOptions& options) : root_(FreshFolder("online-world")), options_(options) {
    if (options.sharedService) {
        service_ = SharedService();
        // An earlier test may have left records, counts or controls in the shared service.
        service_->Control("reset");
    } else {
        service_ = StartService(root_, options.tls);
    }
    // Without TLS the path is empty, which replaces a value set earlier.
    SetOnlineExtraCaFile(options.tls ? service_->CertificatePath() : std::string());
    urls_ = std::make_unique<ServerUrlList>();
    urls_->SetConfigUrl(service_->ConfigUrl());
    SetOnlineTimeouts(OnlineTimeouts{2, 1});
    // The handler holds this world's address, so the destructor has to remove it. It answers at
    // once, so no test waits for a user.
    SetMessageHandler([this](const std::string& text, MessageButtons) {
        messages.push_back(text);
        return MessageAnswer::Ok;
    });
}

OnlineWorld::~OnlineWorld() {
    SetMessageHandler({});
    SetOnlineExtraCaFile({});
    // Gives up the service before the folder is deleted, so a service of this world's own is not
    // left working in a missing folder. The shared one lives on through its static pointer.
    service_.reset();
    fs::remove_all(root_);
}

const UserSettings& OnlineWorld::SettingsFor(const WorldOptions& options) {
    // The number is the count of settings before the new one is added: settings0.ini, then
    // settings1.ini. Panes with different options therefore get separate files.
    const std::string path = root_ + "/settings" + std::to_string(settings_.size()) + ".ini";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before LoadFromFile reads it.
    std::ofstream(path) << "[General]\nUsername=" << options.userName << "\nPassword=" << options.password
                        << "\nRegion=" << options.region << "\n";
    settings_.emplace_back().LoadFromFile(path);
    return settings_.back();
}

std::unique_ptr<OnlinePane> OnlineWorld::MakePane(bool official) {
    return MakePane(official, options_);
}

std::unique_ptr<OnlinePane> OnlineWorld::MakePane(bool official, const WorldOptions& options) {
    return std::make_unique<OnlinePane>(official, *urls_, SettingsFor(options), uintptr_t(0x1234));
}

std::unique_ptr<OnlineService> OnlineWorld::MakeService() {
    return MakeService(options_);
}

std::unique_ptr<OnlineService> OnlineWorld::MakeService(const WorldOptions& options) {
    return std::make_unique<OnlineService>(*urls_, SettingsFor(options));
}

void OnlineWorld::Reset() {
    service_->Control("reset");
    // A new list forgets the configuration fetched for the previous case. The old list is
    // destroyed here, so nothing that still refers to it may be used afterwards.
    urls_ = std::make_unique<ServerUrlList>();
    urls_->SetConfigUrl(service_->ConfigUrl());
    messages.clear();
    SetOnlineTimeouts(OnlineTimeouts{2, 1});
}

std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    // Follows TMPDIR where the platform does, and throws if that folder does not exist.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        const std::string name = entry.path().filename().string();
        // The prefix and the extension must both match, which keeps most files of other programs
        // out of the comparison.
        if (name.rfind("XBO", 0) == 0 && entry.path().extension() == ".tmp")
            out.push_back(entry.path().string());
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    return ReadWholeFile(path);
}

void WriteFile(const std::string& path, const std::string& data) {
    WriteWholeFile(path, data);
}

std::vector<std::string> TreeLines(const OnlinePane& pane) {
    std::vector<std::string> lines;
    const TreeModel& tree = pane.Tree();
    // Visits a node, then its children, then its next sibling, so a save follows its game as in
    // "1:Halo", "2:My Save". The lambda receives itself as an argument in order to recurse, which
    // is also why its return type is written out. A null item ends the walk, so an empty tree
    // gives no lines.
    auto walk = [&](auto&& self, TreeItem* item) -> void {
        for (; item; item = tree.GetNextSiblingItem(item)) {
            lines.push_back(std::to_string(item->Depth()) + ":" + item->Text());
            self(self, tree.GetChildItem(item));
        }
    };
    walk(walk, tree.GetFirstItem());
    return lines;
}

TreeItem* FirstOnlineSave(OnlinePane& pane) {
    TreeItem* save = nullptr;
    pane.Tree().ForEachItem([&](TreeItem* item) {
        const OnlineItem* record = pane.ItemOf(item);
        // The walk goes on after a match, so the check on save keeps the first one. Nodes without
        // a record are skipped, and the result is null if there is no save.
        if (!save && record && record->kind == OnlineSaveItem)
            save = item;
    });
    return save;
}

TreeItem* OnlineSaveNode(OnlinePane& pane, int32_t saveId) {
    TreeItem* found = nullptr;
    pane.Tree().ForEachItem([&](TreeItem* item) {
        const OnlineItem* record = pane.ItemOf(item);
        // Has no such check: with duplicate ids the last node would win. An unknown id gives null.
        if (record && record->kind == OnlineSaveItem && record->saveId == saveId)
            found = item;
    });
    return found;
}
