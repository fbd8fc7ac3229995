#include "app/ActiveOperationCount.h"

#include <mutex>

namespace {
std::mutex countLock;
int count = 0;
} // namespace

namespace ActiveOperationCount {

void Increment() {
    std::lock_guard guard(countLock);
    ++count;
}

void Decrement() {
    std::lock_guard guard(countLock);
    // Never below 0: a stray decrement must not let the window close over a running worker later.
    if (count > 0)
        --count;
}

int Get() {
    std::lock_guard guard(countLock);
    return count;
}

} // namespace ActiveOperationCount
