#pragma once
// The process-wide table of block-device error codes: each code has a kind (2 is shown to the
// user in a message box, 1 stays silent) and a message.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/CBitMask128.h"

class ErrorRegistry {
public:
    static constexpr int KindSilent = 1;
    static constexpr int KindShown = 2;

    struct Entry {
        int kind = 0;
        std::string message;
    };

    // Created on first use.
    static ErrorRegistry& Instance();
    // Drops every entry (the orderly end of the program); the next use starts afresh.
    static void Destroy();

    // Adds the entry only when the code is not yet present; the first registration wins.
    bool RegisterError(uint16_t code, int kind, std::string_view text);
    // For every set bit 1..127 of a failed mask (bit 0 set), in ascending order, shows the
    // kind-2 codes. Returns whether the last code examined was shown.
    bool ReportErrors(const CBitMask128& mask);
    // The same for one code.
    bool ReportError(uint16_t code);

    std::optional<Entry> Find(uint16_t code) const;

private:
    ErrorRegistry() = default;
    bool Show(uint16_t code);

    mutable std::mutex lock_; // guards entries_
    std::map<uint16_t, Entry> entries_;
};
