#include "card/CardWorker.h"

#include <utility>

namespace {
// The worker whose thread this is, if any.
thread_local const CardWorker* currentWorker = nullptr;
} // namespace

CardWorker::CardWorker(CardService& service) : service_(service) {}

CardWorker::~CardWorker() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void CardWorker::Post(Job job, Kind kind) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back(Queued{std::move(job), kind});
        // Started with the first job: a pane that never works on its card starts no thread.
        if (!thread_.joinable())
            thread_ = std::thread([this] { Loop(); });
    }
    wake_.notify_one();
}

void CardWorker::Run(const Job& job) {
    if (OnWorkerThread()) {
        job(service_);
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    Post([&](CardService& service) {
        job(service);
        std::lock_guard guard(doneLock);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock guard(doneLock);
    doneSignal.wait(guard, [&] { return done; });
}

bool CardWorker::RunIfIdle(const Job& job) {
    if (OnWorkerThread()) {
        job(service_);
        return true;
    }
    {
        std::lock_guard guard(lock_);
        if (!queue_.empty() || running_)
            return false;
        running_ = true;
    }
    job(service_);
    {
        std::lock_guard guard(lock_);
        running_ = false;
    }
    // Jobs posted meanwhile waited for this one.
    wake_.notify_all();
    idle_.notify_all();
    return true;
}

void CardWorker::WaitIdle() {
    if (OnWorkerThread())
        return;
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return queue_.empty() && !running_; });
}

size_t CardWorker::Pending() const {
    std::lock_guard guard(lock_);
    size_t commands = running_ && !runningBackground_ ? 1 : 0;
    for (const Queued& queued : queue_)
        commands += queued.kind == Kind::Command;
    return commands;
}

void CardWorker::SetAfterCommand(std::function<void()> after) {
    std::lock_guard guard(lock_);
    afterCommand_ = std::move(after);
}

bool CardWorker::OnWorkerThread() const { return currentWorker == this; }

void CardWorker::Loop() {
    currentWorker = this;
    std::unique_lock guard(lock_);
    for (;;) {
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
        const std::function<void()> after = runningBackground_ ? nullptr : afterCommand_;
        guard.unlock();
        job(service_);
        if (after)
            after();
        guard.lock();
        running_ = false;
        runningBackground_ = false;
        if (queue_.empty())
            idle_.notify_all();
    }
}
