/*
 * Wraps each job so that it gets the card's service on the worker's thread, and a command job is
 * followed by the callback.
 */
#include "card/CardWorker.h"

#include <utility>

void CardWorker::Post(Job job, Kind kind) {
    worker_.Post(
        [this, job = std::move(job), kind] {
            job(service_);
            if (kind != Kind::Command)
                return;
            std::function<void()> after;
            {
                // Copied under the lock but called outside it, so the callback may itself call
                // SetAfterCommand.
                std::lock_guard guard(lock_);
                after = afterCommand_;
            }
            if (after)
                after();
        },
        kind);
}

void CardWorker::SetAfterCommand(std::function<void()> after) {
    std::lock_guard guard(lock_);
    afterCommand_ = std::move(after);
}

void CardWorker::Run(const Job& job) {
    worker_.Run([&] { job(service_); });
}

bool CardWorker::RunIfIdle(const Job& job) {
    return worker_.RunIfIdle([&] { job(service_); });
}
