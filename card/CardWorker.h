#pragma once
// The one thread that owns a card stack: jobs run one after another in the order they were
// posted, so no two ever touch the card at once. Whoever posts (the card pane, the transfers,
// the device watch) hears of a job's end from the job itself, which hands it on (the program
// posts it to the GUI thread).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class CardService;

class CardWorker {
public:
    using Job = std::function<void(CardService&)>;

    explicit CardWorker(CardService& service);
    // Runs what is still queued, then ends the thread.
    ~CardWorker();
    CardWorker(const CardWorker&) = delete;
    CardWorker& operator=(const CardWorker&) = delete;

    // A background job only reads (the pictures after a refresh): it keeps its place in the
    // order, but Pending does not count it, so the card does not look busy with a command.
    enum class Kind { Command, Background };
    void Post(Job job, Kind kind = Kind::Command);
    // Posts the job and waits until it has run; on the worker itself it runs at once.
    void Run(const Job& job);
    // Runs the job at once on the calling thread when nothing is queued or running (no job
    // starts meanwhile); false, and nothing run, otherwise. For short looks that must not wait.
    bool RunIfIdle(const Job& job);
    // Waits until no job is queued or running (nor any that those posted).
    void WaitIdle();
    // Command jobs queued or running.
    size_t Pending() const;
    // Runs on the worker after each command job, before the job counts as done (the window notes
    // the card image's size and time there: what changed it until then was the program itself).
    void SetAfterCommand(std::function<void()> after);
    bool OnWorkerThread() const;

private:
    void Loop();

    CardService& service_;
    mutable std::mutex lock_; // guards queue_, running_ and stopping_
    std::condition_variable wake_;
    std::condition_variable idle_;
    struct Queued {
        Job job;
        Kind kind;
    };
    std::deque<Queued> queue_;
    bool running_ = false;
    bool runningBackground_ = false;
    std::function<void()> afterCommand_;
    bool stopping_ = false;
    std::thread thread_; // started by the first Post
};
