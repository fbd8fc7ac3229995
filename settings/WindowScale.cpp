/*
 * Turns the scale setting into a percent and works out which percent suits a screen. Fits is the
 * one test of size; LargestFitting, FitWarning and the automatic branch of Choose build on it. No
 * state is kept between calls. The steps in kSteps must stay in ascending order, because Choose
 * keeps the last one that passes.
 */
#include "settings/WindowScale.h"

#include <array>
#include <cctype>
#include <charconv>

namespace WindowScale {
namespace {
constexpr std::array<int, 6> kSteps = {50, 75, 100, 125, 150, 200};

std::string_view Trimmed(std::string_view text) {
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
    // "150 %" is trimmed again to "150". A lone "%" leaves nothing and is refused below, not taken
    // as automatic.
    if (value.back() == '%')
        value = Trimmed(value.substr(0, value.size() - 1));
    int number = 0;
    // Parsing stops at the first character that is no digit, so the check of `end` refuses
    // "150.5"; a number too large for int sets `failure`.
    const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), number);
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

bool Fits(int percent, Area available) {
    // Multiplies in 64 bits instead of dividing, so nothing is rounded: at 150 % a width of 1071
    // fits and 1070 does not.
    const bool wide = available.width <= 0 || 1LL * kWindowWidth * percent <= 100LL * available.width;
    const bool high = available.height <= 0 || 1LL * kWindowHeight * percent <= 100LL * available.height;
    return wide && high;
}

// For 1920 x 1080 this gives 131, since 820 * 132 exceeds 108000. kMinPercent comes back even
// where it does not fit.
int LargestFitting(Area available) {
    int percent = kMaxPercent;
    while (percent > kMinPercent && !Fits(percent, available))
        --percent;
    return percent;
}

std::string FitWarning(int percent, Area available) {
    if (Fits(percent, available))
        return {};
    // Rounds up, so a part of a pixel counts as a whole one.
    const auto at = [percent](int units) { return std::to_string((units * percent + 99) / 100); };
    std::string text = "At " + std::to_string(percent) + " % the window (" + at(kWindowWidth) + " x " +
                       at(kWindowHeight) + ") is larger than the free part of this screen (" +
                       std::to_string(available.width) + " x " + std::to_string(available.height) +
                       "): it would be cut.";
    if (Fits(kMinPercent, available))
        text += " Up to " + std::to_string(LargestFitting(available)) + " % fits.";
    return text;
}

int Choose(std::optional<int> setting, Area available, double devicePixelRatio) {
    if (setting)
        return *setting;
    // A little slack so that a ratio of 1.2499 still allows 125.
    const double densityLimit = 100.0 * devicePixelRatio + 0.5;
    // With 1920 x 1080 free and a ratio of 2, 125 fits and 150 does not, so 125 is chosen; a ratio
    // of 1 stops at 100.
    int chosen = kSteps.front();
    for (int step : kSteps)
        if (step <= densityLimit && Fits(step, available))
            chosen = step;
    return chosen;
}
} // namespace WindowScale
