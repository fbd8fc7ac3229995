#pragma once
// The one thread that owns a card stack (a SerialWorker, base/SerialWorker.h, whose jobs get
// the card's service): jobs run one after another in the order they were posted, so no two ever
// touch the card at once. Whoever posts (the card pane, the transfers, the device watch) hears
// of a job's end from the job itself, which hands it on (the program posts it to the GUI thread).

#include <cstddef>
#include <functional>
#include <mutex>

#include "base/SerialWorker.h"

class CardService;

class CardWorker {
public:
    using Job = std::function<void(CardService&)>;
    using Kind = SerialWorker::Kind;

    explicit CardWorker(CardService& service) : service_(service) {}
    CardWorker(const CardWorker&) = delete;
    CardWorker& operator=(const CardWorker&) = delete;

    // See SerialWorker: a Background job keeps its place but does not count as Pending.
    void Post(Job job, Kind kind = Kind::Command);
    void Run(const Job& job);
    bool RunIfIdle(const Job& job);
    void WaitIdle() { worker_.WaitIdle(); }
    size_t Pending() const { return worker_.Pending(); }
    // Runs on the worker after each command job, before the job counts as done (the window notes
    // the card image's size and time there: what changed it until then was the program itself).
    void SetAfterCommand(std::function<void()> after);
    bool OnWorkerThread() const { return worker_.OnWorkerThread(); }

private:
    CardService& service_;
    mutable std::mutex lock_; // guards afterCommand_
    std::function<void()> afterCommand_;
    SerialWorker worker_; // last: it ends (running what is queued) before the service reference goes
};
