/*
 * Passes jobs through one queue under lock_, with running_ as the token that lets a single job use
 * the resource, on the worker thread or a caller's. Loop takes a job only while running_ is clear;
 * RunHere and RunIfIdle claim it themselves and RunHeld gives it back. wake_ signals new work, a
 * returned token or the stop, and idle_ signals waiters to look again. Calls made from inside a
 * job run directly or return, since waiting there would mean waiting for itself.
 */
#include "base/SerialWorker.h"

#include <utility>

namespace {
// The worker whose thread this is, if any.
thread_local const SerialWorker* currentWorker = nullptr;
} // namespace

SerialWorker::~SerialWorker() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without lock_, which the loop needs to finish the queue; a worker that never had a
    // job has no thread.
    if (thread_.joinable())
        thread_.join();
}

void SerialWorker::Post(Job job, Kind kind) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back(Queued{std::move(job), kind});
        // Started with the first job: a resource nobody works on starts no thread.
        if (!thread_.joinable())
            thread_ = std::thread([this] { Loop(); });
    }
    wake_.notify_one();
}

void SerialWorker::Run(const Job& job) {
    if (OnWorkerThread()) {
        job();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    Post([&] {
        job();
        // Notifying under doneLock keeps Run from returning, and destroying these locals, before
        // the signal has been sent.
        std::lock_guard guard(doneLock);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock guard(doneLock);
    doneSignal.wait(guard, [&] { return done; });
}

void SerialWorker::RunHeld(const Job& job) {
    job();
    {
        std::lock_guard guard(lock_);
        running_ = false;
    }
    // Jobs posted meanwhile waited for this one.
    wake_.notify_all();
    idle_.notify_all();
}

void SerialWorker::RunHere(const Job& job) {
    if (OnWorkerThread()) {
        job();
        return;
    }
    {
        std::unique_lock guard(lock_);
        idle_.wait(guard, [this] { return queue_.empty() && !running_; });
        running_ = true;
    }
    RunHeld(job);
}

bool SerialWorker::RunIfIdle(const Job& job) {
    if (OnWorkerThread()) {
        job();
        return true;
    }
    {
        std::lock_guard guard(lock_);
        if (!queue_.empty() || running_)
            return false;
        running_ = true;
    }
    RunHeld(job);
    return true;
}

void SerialWorker::WaitIdle() {
    if (OnWorkerThread())
        return;
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return queue_.empty() && !running_; });
}

size_t SerialWorker::Pending() const {
    std::lock_guard guard(lock_);
    // A job run by RunHere or RunIfIdle counts as a command, because runningBackground_ is set by
    // Loop alone.
    size_t commands = running_ && !runningBackground_ ? 1 : 0;
    for (const Queued& queued : queue_)
        commands += queued.kind == Kind::Command;
    return commands;
}

bool SerialWorker::OnWorkerThread() const { return currentWorker == this; }

void SerialWorker::Loop() {
    currentWorker = this;
    std::unique_lock guard(lock_);
    for (;;) {
        // Stopping does not skip queued jobs: the loop returns only once the queue is empty.
        wake_.wait(guard, [this] { return !running_ && (stopping_ || !queue_.empty()); });
        if (queue_.empty()) {
            if (stopping_)
                return;
            continue;
        }
        Job job = std::move(queue_.front().job);
        runningBackground_ = queue_.front().kind == Kind::Background;
        queue_.pop_front();
        running_ = true;
        // The job runs unlocked so that it can itself call Post.
        guard.unlock();
        job();
        guard.lock();
        running_ = false;
        runningBackground_ = false;
        if (queue_.empty())
            idle_.notify_all();
    }
}
