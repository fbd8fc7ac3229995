#include "card/CardWorker.h"

#include <utility>

void CardWorker::Post(Job job, Kind kind) {
    worker_.Post(
        [this, job = std::move(job), kind] {
            job(service_);
            AfterJob();
        },
        kind);
}

void CardWorker::AfterJob() {
    // Also after a background read and a job run while its caller waits: qemu-nbd may write out
    // what it cached during any of them.
    std::function<void()> after;
    {
        std::lock_guard guard(lock_);
        after = afterCommand_;
    }
    if (after)
        after();
}

void CardWorker::SetAfterCommand(std::function<void()> after) {
    std::lock_guard guard(lock_);
    afterCommand_ = std::move(after);
}

void CardWorker::Run(const Job& job) {
    worker_.Run([&] {
        job(service_);
        AfterJob();
    });
}

bool CardWorker::RunIfIdle(const Job& job) {
    return worker_.RunIfIdle([&] { job(service_); });
}
