#pragma once
// Small save archives and database folders made at test time.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pcdb/PcDatabasePane.h"
#include "tests/support/TestFiles.h"

struct SaveFixture {
    std::string game = "Halo";
    std::string save = "Level 1";
    std::string data = "checkpoint 1";
    std::string titleId = "4d530004";
    std::string saveId = "00112233";
    std::optional<std::string> descriptionFile; // a save-level orlininfo.xbx
    // More files, by their path below the title folder ("titleimage.xbx", "<saveId>/x").
    std::vector<std::pair<std::string, std::string>> extraFiles;
};

inline SaveFixture MakeSave(std::string game, std::string save, std::string data,
                            std::string titleId = "4d530004") {
    SaveFixture s;
    s.game = std::move(game);
    s.save = std::move(save);
    s.data = std::move(data);
    s.titleId = std::move(titleId);
    return s;
}

// A fresh empty folder under the test's temporary folder.
std::filesystem::path FreshFolder(const std::string& tag);
// Writes a valid save archive to `zip` and returns its path.
std::string WriteSave(const std::filesystem::path& zip, const SaveFixture& fixture);
// File names in `dir`, sorted.
std::vector<std::string> ListFolder(const std::filesystem::path& dir);

// The pane's tree as indented labels, one per line.
std::string Outline(const PcDatabasePane& pane);
// The records' archive names, in the order the database or pane keeps them.
template <class WithRecords>
std::vector<std::string> FileNames(const WithRecords& source) {
    std::vector<std::string> names;
    for (const auto& r : source.Records())
        names.push_back(r.fileName);
    return names;
}

// A fresh database folder and a folder of incoming archives per test.
class SaveFolders : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        database = FreshFolder(name + "-db");
        incoming = FreshFolder(name + "-in");
    }
    // An archive written into the incoming folder.
    std::string Save(const std::string& tag, const SaveFixture& fixture) {
        return WriteSave(incoming / (tag + ".zip"), fixture);
    }

    std::filesystem::path database, incoming;
};

// A main window that records what the pane asks of it (from any thread).
class RecordingHost : public PcDatabaseHost {
public:
    void SetPaneEnabled(bool enabled) override { Log(enabled ? "enable" : "disable"); }
    void SetProgress(float fraction, bool busy) override {
        Log("progress " + std::to_string(int(fraction * 10)) + (busy ? " busy" : " idle"));
    }
    void RestProgress() override { Log("progress rest"); }
    void IncrementActiveOperations() override { Log("ops+1"); }
    void DecrementActiveOperations() override { Log("ops-1"); }
    uint32_t MainWindowHandle() const override { return 0x1234; }
    void StartTransfer(PaneKind destination, PaneKind source) override {
        Log("transfer " + std::to_string(int(destination)) + " " + std::to_string(int(source)));
    }
    void StartFileTransfer(PaneKind destination, const std::string& path, bool fromPcDatabase) override {
        Log("file " + std::to_string(int(destination)) + " " + path + (fromPcDatabase ? " db" : " outside"));
    }
    void EditLabel(TreeItem* node) override { Log("edit " + (node ? node->Text() : std::string())); }
    bool EditSaveDetails(SaveDescription& description, const std::shared_ptr<const Picture>& picture) override {
        detailsPicture = picture;
        Log("details " + description.saveName);
        if (!dialogAnswer)
            return false;
        description.saveName = dialogAnswer->first;
        description.comments = dialogAnswer->second;
        return true;
    }

    std::vector<std::string> Events() {
        std::lock_guard guard(lock);
        return events;
    }
    void Clear() {
        std::lock_guard guard(lock);
        events.clear();
    }

    std::optional<std::pair<std::string, std::string>> dialogAnswer; // name, comments
    std::shared_ptr<const Picture> detailsPicture; // what the last details dialog was shown
    void PicturesReady() override { ++picturesReady; }
    std::atomic<int> picturesReady{0};

private:
    void Log(std::string e) {
        std::lock_guard guard(lock);
        events.push_back(std::move(e));
    }
    std::mutex lock; // guards events
    std::vector<std::string> events;
};
