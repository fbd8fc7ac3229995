#pragma once
// The process-wide count of running background operations (card commands and refreshes,
// transfers, description rewrites, searches). The window refuses to close while it is not 0.

namespace ActiveOperationCount {
void Increment();
void Decrement();
int Get();
} // namespace ActiveOperationCount
