/*
 * Keeps the messages for block-device error codes and shows them on request. Reporting a mask or a
 * single code ends in Show, which copies the entry out under the lock and then calls ShowMessage
 * without it.
 */
#include "base/ErrorRegistry.h"

#include "base/MessageRoutine.h"

namespace {
constexpr std::string_view kNoText = "An exception error occurred, the process failed.";
} // namespace

ErrorRegistry& ErrorRegistry::Instance() {
    static ErrorRegistry registry;
    return registry;
}

// Only the entries go; the registry object itself stays, so references from Instance remain
// usable.
void ErrorRegistry::Destroy() {
    ErrorRegistry& registry = Instance();
    std::lock_guard lock(registry.lock_);
    registry.entries_.clear();
}

bool ErrorRegistry::RegisterError(uint16_t code, int kind, std::string_view text) {
    std::lock_guard lock(lock_);
    return entries_.emplace(code, Entry{kind, std::string(text)}).second;
}

// Returns a copy, so the result stays usable after the lock is released, even if Destroy runs
// meanwhile.
std::optional<ErrorRegistry::Entry> ErrorRegistry::Find(uint16_t code) const {
    std::lock_guard lock(lock_);
    auto it = entries_.find(code);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

bool ErrorRegistry::Show(uint16_t code) {
    // The message box waits for the user: never hold the lock across it.
    std::optional<Entry> entry = Find(code);
    if (!entry || entry->kind != KindShown)
        return false;
    ShowMessage(entry->message.empty() ? kNoText : std::string_view(entry->message));
    return true;
}

bool ErrorRegistry::ReportErrors(const CBitMask128& mask) {
    if (!mask.GetBit(0))
        return false;
    bool shown = false;
    // Bit 0 is only the failure flag, so codes start at 1. With bits 0, 3 and 7 set, codes 3 and 7
    // are tried and the result is that of 7.
    for (unsigned bit = 1; bit < 128; ++bit) {
        if (mask.GetBit(bit))
            shown = Show(static_cast<uint16_t>(bit));
    }
    return shown;
}

bool ErrorRegistry::ReportError(uint16_t code) {
    return Show(code);
}
