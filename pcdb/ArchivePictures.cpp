/*
 * Reads and decodes the title and save pictures of archives on one worker thread and keeps the
 * results by path. Request and Look put paths in a queue, Run takes the whole queue as a batch,
 * and Find and Look hand out what is kept at that moment. All of them share one mutex, which Run
 * releases while it reads files and while it calls the ready callback.
 */
#include "pcdb/ArchivePictures.h"

#include "archive/SaveArchive.h"
#include "picture/PictureCache.h"
#include "picture/PictureFiles.h"

ArchivePictures::ArchivePictures() : worker_([this] { Run(); }) {}

// The join waits for the archive being read and drops the rest of the batch. The callback may
// still run once before this returns, so whatever it uses must live until then.
ArchivePictures::~ArchivePictures() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void ArchivePictures::SetReady(Ready ready) {
    std::lock_guard<std::mutex> guard(lock_);
    ready_ = std::move(ready);
}

void ArchivePictures::Request(std::vector<std::filesystem::path> archives) {
    if (archives.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Copied into looked_ before the next statement moves the paths out, which leaves them
        // unspecified.
        looked_.insert(archives.begin(), archives.end());
        queue_.insert(queue_.end(), std::make_move_iterator(archives.begin()),
                      std::make_move_iterator(archives.end()));
    }
    wake_.notify_all();
}

ArchivePictures::Pictures ArchivePictures::Look(const std::filesystem::path& archive) {
    Pictures found;
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (const auto kept = kept_.find(archive); kept != kept_.end())
            found = kept->second.pictures;
        if (looked_.insert(archive).second) {
            queue_.push_back(archive);
            queued = true;
        }
    }
    if (queued)
        wake_.notify_all();
    return found;
}

// Only the marks go; kept_ stays, so the next Look still returns the old pictures while the worker
// compares stamps.
void ArchivePictures::LookAgain() {
    std::lock_guard<std::mutex> guard(lock_);
    looked_.clear();
}

ArchivePictures::Pictures ArchivePictures::Find(const std::filesystem::path& archive) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = kept_.find(archive);
    return found == kept_.end() ? Pictures{} : found->second.pictures;
}

void ArchivePictures::Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    // An empty queue is not enough, as Run empties it before reading. busy_ also covers the ready
    // callback, which therefore must not call Wait.
    idle_.wait(guard, [this] { return queue_.empty() && !busy_; });
}

uint64_t ArchivePictures::ArchivesOpened() const {
    std::lock_guard<std::mutex> guard(lock_);
    return opened_;
}

void ArchivePictures::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stop_ || !queue_.empty(); });
        if (stop_)
            return;
        std::vector<std::filesystem::path> batch;
        batch.swap(queue_);
        busy_ = true;
        bool found = false;
        for (const std::filesystem::path& path : batch) {
            if (stop_)
                break;
            const auto kept = kept_.find(path);
            const std::optional<Stamp> before =
                kept == kept_.end() ? std::nullopt : std::optional(kept->second.stamp);
            guard.unlock();
            std::error_code error;
            Stamp stamp{std::filesystem::file_size(path, error), {}};
            if (!error)
                stamp.modified = std::filesystem::last_write_time(path, error);
            std::optional<Pictures> read;
            // An archive not kept has no stamp, which differs from any stamp, so it is read. The
            // stamp predates the read: a file changed meanwhile is read again at its next look.
            const bool changed = !error && stamp != before;
            if (changed) {
                const ArchiveFolderFiles files = ReadArchiveFolderFiles(
                    path.string(), kTitlePictureFile, kSavePictureFile, kMaxShownPictureFileBytes);
                read = Pictures{PictureCache::Shared().Decode(files.title),
                                PictureCache::Shared().Decode(files.save)};
            }
            guard.lock();
            if (error) {
                kept_.erase(path); // gone: nothing to show
            } else if (read) {
                ++opened_;
                found = true;
                kept_[path] = Kept{stamp, *read};
            }
        }
        // Copied under the lock and called without it, so the callback may call Find, Look or
        // SetReady.
        const Ready ready = found ? ready_ : Ready();
        guard.unlock();
        if (ready)
            ready();
        guard.lock();
        busy_ = false;
        if (queue_.empty())
            idle_.notify_all();
    }
}
