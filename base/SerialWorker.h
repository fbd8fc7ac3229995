#pragma once
// One thread per resource (the card, a database folder, an online list): jobs run one after
// another in the order they were posted, so no two ever touch the resource at once. A job hears
// nothing back by itself; one that changes what a window shows hands that change to the GUI
// thread (through its pane's host), which owns every tree.
//
// Threads: every member from any thread. The thread starts with the first posted job.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SerialWorker {
public:
    using Job = std::function<void()>;

    SerialWorker() = default;
    // Runs what is still queued, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // A background job only reads (pictures after a refresh): it keeps its place in the order,
    // but Pending does not count it, so the resource does not look busy with a command.
    enum class Kind { Command, Background };
    void Post(Job job, Kind kind = Kind::Command);
    // Posts the job and waits until it has run; on the worker itself it runs at once.
    void Run(const Job& job);
    // Waits until nothing is queued or running, then runs the job on the calling thread while
    // no job starts (the resource is the caller's meanwhile). On the worker it runs at once.
    // Never from a job that another thread's RunHere may be waiting for.
    void RunHere(const Job& job);
    // Runs the job at once on the calling thread when nothing is queued or running (no job
    // starts meanwhile); false, and nothing run, otherwise. For short looks that must not wait.
    bool RunIfIdle(const Job& job);
    // Waits until no job is queued or running (nor any that those posted).
    void WaitIdle();
    // Command jobs queued or running.
    size_t Pending() const;
    bool OnWorkerThread() const;

private:
    void Loop();
    void RunHeld(const Job& job);

    mutable std::mutex lock_; // guards queue_, running_, runningBackground_ and stopping_
    std::condition_variable wake_;
    std::condition_variable idle_;
    struct Queued {
        Job job;
        Kind kind;
    };
    std::deque<Queued> queue_;
    bool running_ = false;
    bool runningBackground_ = false;
    bool stopping_ = false;
    std::thread thread_; // started by the first Post
};
