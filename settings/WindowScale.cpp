/*
 * Turns scale text into a percent and picks the percent to draw at. ParsePercent ends in exactly
 * one of three results: automatic, a percent in range, or an error. Choose returns a set percent
 * without checking its range again, and otherwise tries the steps.
 */
#include "settings/WindowScale.h"

#include <array>
#include <cctype>
#include <charconv>

namespace WindowScale {
namespace {
constexpr std::array<int, 5> kSteps = {75, 100, 125, 150, 200};

std::string_view Trimmed(std::string_view text) {
    // The cast matters: isspace is undefined for a negative char, which a UTF-8 byte can be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}
} // namespace

std::span<const int> AutomaticSteps() {
    return kSteps;
}

Parse ParsePercent(const std::string& text) {
    Parse parse;
    std::string_view value = Trimmed(text);
    if (value.empty()) {
        parse.automatic = true;
        return parse;
    }
    if (value.back() == '%')
        value = Trimmed(value.substr(0, value.size() - 1));
    int number = 0;
    const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars stops at the first character it can't use, so the `end` test is what refuses
    // "12.5" or "150x". A lone "%" leaves nothing to parse and is refused, not taken as automatic.
    if (value.empty() || failure != std::errc() || end != value.data() + value.size() ||
        number < kMinPercent || number > kMaxPercent) {
        parse.error = "Scale must be a percent from " + std::to_string(kMinPercent) + " to " +
                      std::to_string(kMaxPercent) +
                      " (for example 75, 100, 125, 150 or 200), or empty for "
                      "automatic, not \"" +
                      text + "\"";
        return parse;
    }
    parse.percent = number;
    return parse;
}

int Choose(std::optional<int> setting, int availableHeight, double devicePixelRatio, int windowHeight) {
    if (setting)
        return *setting;
    // A little slack so that a ratio of 1.2499 still allows 125.
    const double densityLimit = 100.0 * devicePixelRatio + 0.5;
    // The smallest step stands even when it doesn't fit.
    int chosen = kSteps.front();
    for (int step : kSteps) {
        const bool dense = step <= densityLimit;
        // With ratio 1.25, height 1000 and window 820, 125 needs 102500 against 100000 and fails,
        // so 100 is chosen.
        const bool fits =
            availableHeight <= 0 || static_cast<long long>(windowHeight) * step <= 100LL * availableHeight;
        if (dense && fits)
            chosen = step;
    }
    return chosen;
}
} // namespace WindowScale
