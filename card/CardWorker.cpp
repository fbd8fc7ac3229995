#include "card/CardWorker.h"

#include <utility>

void CardWorker::Post(Job job, Kind kind) {
    worker_.Post([this, job = std::move(job)] { job(service_); }, kind);
}

void CardWorker::Run(const Job& job) {
    worker_.Run([&] { job(service_); });
}

bool CardWorker::RunIfIdle(const Job& job) {
    return worker_.RunIfIdle([&] { job(service_); });
}
