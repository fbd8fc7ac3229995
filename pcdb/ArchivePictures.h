#pragma once
// The pictures of the save archives in the database folder (titleimage.xbx and saveimage.xbx
// of each), read and decoded on a worker of their own and kept by archive: an archive is read
// again only when its size or modification time changed, so rebuilding the tree reads nothing
// that it has read before. Archives are looked at as their rows are shown (Look), so a large
// database queues only what is on the screen.
//
// Threads: Request and Find from any thread (the pane's); the reading runs on the worker, which
// calls the ready callback on its own thread after each batch.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "picture/Xpr0Picture.h"

class ArchivePictures {
public:
    struct Pictures {
        std::shared_ptr<const Picture> title;
        std::shared_ptr<const Picture> save;
    };
    using Ready = std::function<void()>;

    ArchivePictures();
    ~ArchivePictures();
    ArchivePictures(const ArchivePictures&) = delete;
    ArchivePictures& operator=(const ArchivePictures&) = delete;

    // Called on the worker after a batch that read any archive.
    void SetReady(Ready ready);
    // Queues these archives after any queued before; the worker reads those it does not keep
    // in their present state.
    void Request(std::vector<std::filesystem::path> archives);
    // What is kept for an archive (nothing until the worker has read it).
    Pictures Find(const std::filesystem::path& archive) const;
    // Find, and the archive queued when it was not looked at since the last LookAgain (nor
    // requested): a shown row's pictures are read once, and follow a changed file after that.
    Pictures Look(const std::filesystem::path& archive);
    // Every archive is looked at again when next shown (the tree was read again).
    void LookAgain();
    // Until every queued archive has been looked at.
    void Wait();
    // Archives opened so far (an archive read again counts again).
    uint64_t ArchivesOpened() const;

private:
    struct Stamp {
        uintmax_t size = 0;
        std::filesystem::file_time_type modified{};
        bool operator==(const Stamp&) const = default;
    };
    struct Kept {
        Stamp stamp;
        Pictures pictures;
    };
    void Run();

    mutable std::mutex lock_; // guards everything below but the worker itself
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<std::filesystem::path> queue_;
    std::map<std::filesystem::path, Kept> kept_;
    std::set<std::filesystem::path> looked_; // queued since the last LookAgain
    Ready ready_;
    bool busy_ = false;
    bool stop_ = false;
    uint64_t opened_ = 0;
    std::thread worker_;
};
