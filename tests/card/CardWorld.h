#pragma once
// The memory-card pane over the real card stack and an emulated adapter with an image in
// memory, a host that records what the pane tells the main window, and helpers that lay out
// titles, saves and archives the way a test needs them.

#include <map>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "card/MemcardPane.h"
#include "settings/UserSettings.h"
#include "usb/CardStack.h"
#include "usb/EmulatedAdapter.h"
#include "usb/XBoxMemCardInterface.h"

class RecordingHost : public MemcardHost {
public:
    void PostCardState(int state) override {
        std::lock_guard guard(lock);
        states.push_back(state);
        if (state == kCardStateReading && enabled)
            ++readsWhileEnabled;
    }
    void SetPaneEnabled(bool on) override {
        std::lock_guard guard(lock);
        enabled = on;
        enables.push_back(on);
    }
    void IncrementActiveOperations() override { ++activeOperations; }
    void DecrementActiveOperations() override { --activeOperations; }
    void SetRefreshRunning(bool running) override { refreshFlag = running; }
    bool ExitRequested() const override { return exitRequested; }
    void SetCardProgress(float fraction) override {
        std::lock_guard guard(lock);
        cardProgress.push_back(fraction);
        progressResting = false;
    }
    void RestCardProgress() override {
        std::lock_guard guard(lock);
        progressResting = true;
    }
    void EditLabel(TreeItem* node) override { editedLabel = node; }
    void PicturesChanged() override {
        std::lock_guard guard(lock);
        pictureNotices.push_back(enabled);
    }
    // Whether the pane was enabled at each PicturesChanged.
    std::vector<bool> PictureNotices() {
        std::lock_guard guard(lock);
        return pictureNotices;
    }
    bool EditSaveDetails(SaveDescription& description, const std::shared_ptr<const Picture>& picture) override {
        detailsPicture = picture;
        if (!dialogResult)
            return false;
        description.saveName = dialogName;
        description.comments = dialogComments;
        return true;
    }

    std::vector<int> States() {
        std::lock_guard guard(lock);
        return states;
    }
    // Every SetPaneEnabled, in order.
    std::vector<bool> Enables() {
        std::lock_guard guard(lock);
        return enables;
    }
    std::vector<float> CardProgress() {
        std::lock_guard guard(lock);
        return cardProgress;
    }
    // The bar was put at rest after the last fraction.
    bool ProgressResting() {
        std::lock_guard guard(lock);
        return progressResting;
    }

    std::atomic<bool> enabled{false};
    // Rebuilds begun while the window could still read the tree.
    std::atomic<int> readsWhileEnabled{0};
    std::atomic<int> activeOperations{0};
    std::atomic<bool> refreshFlag{false};
    bool exitRequested = false;
    TreeItem* editedLabel = nullptr;
    bool dialogResult = false;
    std::shared_ptr<const Picture> detailsPicture; // what the last details dialog was shown
    std::string dialogName, dialogComments;

private:
    std::mutex lock;
    std::vector<int> states;
    bool progressResting = false;
    std::vector<float> cardProgress;
    std::vector<bool> enables;
    std::vector<bool> pictureNotices;
};

// Settings from a file written for the test.
std::unique_ptr<UserSettings> SettingsWith(const std::string& friendlyName, const std::string& email);

// The test card's meta files, in the Xbox's UTF-16 form.
std::vector<uint8_t> TitleMeta(std::string_view name);
std::vector<uint8_t> SaveMeta(std::string_view name);
std::vector<uint8_t> Filler(size_t length, uint8_t seed = 1);
std::vector<uint8_t> Text(std::string_view text);

class CardWorld {
public:
    // A zero-filled card of `bytes` (8 MiB: the standard unit of 510 clusters of 16 KB).
    explicit CardWorld(uint64_t bytes = EmulatedAdapter::StandardImageBytes, std::string friendlyName = "Test User",
                       std::string email = "test@example.com");
    // A card holding a copy of `image` (one that Image() gave), for tests that start many times
    // from the same layout.
    explicit CardWorld(std::vector<uint8_t> image);
    ~CardWorld();

    MemcardPane& Pane() { return *pane_; }
    FatXFilesystem& Card() { return pane_->Card(); }
    EmulatedAdapter& Adapter() { return *adapter_; }
    RecordingHost host;

    // Formats and mounts the card for laying out content; Refresh rebuilds the pane from it.
    void Format(const char* name = "Work");
    bool Refresh();

    FatXEntry Folder(const FatXEntry* parent, std::string_view name);
    FatXEntry File(const FatXEntry* parent, std::string_view name, const std::vector<uint8_t>& data);
    // A title folder with its meta file, and a save folder with its meta file.
    FatXEntry Title(std::string_view folder, std::string_view name);
    FatXEntry Save(const FatXEntry& title, std::string_view folder, std::string_view name);
    // Formats, then two titles: "Racer" (title picture; "Cup 1" with a file and a subfolder,
    // "Cup 2" with a small file) and "Other" with one save; the traffic and fault tests' card.
    void LayOutTwoTitles();
    // Marks clusters used until exactly `free` stay free.
    void LeaveFree(uint32_t free);
    // The whole medium as it is now.
    std::vector<uint8_t> Image();

    // The card's files below a folder ("/" for the root) as "path size" lines, in walk order.
    std::vector<std::string> Listing();
    // Mounts a fresh card stack over the same medium (the adapter "opened again") and runs the
    // consistency check; the problems as text.
    std::vector<std::string> CheckAfterReopen();
    // A finding of that check a cut may leave: clusters no entry reaches, or the note that they
    // look like a save (the new copy the cut stranded), for which a repair is refused.
    static bool StrandedClusters(const std::string& problem);
    // The listing as a fresh card stack over the same medium sees it; {"does not mount"} when
    // it cannot mount.
    std::vector<std::string> ListingAfterReopen();

    TreeItem* SaveNode(std::string_view title, std::string_view save) { return pane_->FindSaveNode(title, save); }
    TreeItem* TitleNode(std::string_view title) { return pane_->FindTitleNodeByFolder(title); }
    // The texts of the card node's children, or of a title's children.
    std::vector<std::string> ChildTexts(const TreeItem* node);

private:
    std::shared_ptr<EmulatedAdapter> adapter_;
    std::unique_ptr<UserSettings> settings_;
    std::unique_ptr<MemcardPane> pane_;
};

// A save archive written for the test: entries are (path, bytes).
struct ArchiveFile {
    std::string path;
    std::vector<uint8_t> data;
};
// The files and folders of a mounted card as "path size" lines (folders without a size).
std::vector<std::string> ListCard(FatXFilesystem& card);
// Every file of a mounted card with its bytes ("/title/save/file"), every folder as "/title/" (no bytes).
std::map<std::string, std::vector<uint8_t>> CardFileBytes(FatXFilesystem& card);
std::string WriteArchive(const std::string& fileName, const std::vector<ArchiveFile>& entries);
// The standard small save archive of a title and one save.
std::vector<ArchiveFile> SaveArchiveFiles(std::string_view titleFolder, std::string_view titleName,
                                          std::string_view saveFolder, std::string_view saveName,
                                          size_t dataBytes = 1000);
std::string TempPath(const std::string& name);
// Entry names of an archive, in stored order.
std::vector<std::string> ArchiveNames(const std::string& path);
