#pragma once
// How large the skinned windows are drawn: the "Scale" setting in percent, or (when it is empty)
// the largest of a few steps that fits the screen and that the screen's pixel density asks for.

#include <optional>
#include <span>
#include <string>

namespace WindowScale {
// What the setting may hold; anything else is refused.
inline constexpr int kMinPercent = 50;
inline constexpr int kMaxPercent = 400;
// The steps the automatic choice takes, smallest first.
std::span<const int> AutomaticSteps();
// The main window's height at 100 %, which decides what fits.
inline constexpr int kWindowHeight = 820;

// A stored or typed value: nullopt for automatic (empty), a percent, or an error. Takes "150" and
// "150%", with blanks around.
struct Parse {
    bool automatic = false;
    std::optional<int> percent;
    std::string error; // neither automatic nor a percent
};
Parse ParsePercent(const std::string& text);

// The percent to draw at. `availableHeight` is the screen's height without panels, in device
// pixels (0 or less when unknown); `devicePixelRatio` the screen's density (2 on a high-density
// screen). A set percent is taken as it stands.
int Choose(std::optional<int> setting, int availableHeight, double devicePixelRatio,
           int windowHeight = kWindowHeight);
} // namespace WindowScale
