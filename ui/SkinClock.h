#pragma once
// Time for the skinned controls' timing rules (pulse sweep, click intervals). Tests hand the
// controls a clock they advance themselves instead of sleeping.

#include <chrono>
#include <cstdint>
#include <functional>

// Monotonic milliseconds.
using SkinClock = std::function<std::int64_t()>;

inline SkinClock DefaultSkinClock() {
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}
