#pragma once
// How large the skinned windows are drawn: the "Scale" setting in percent, or (when it is empty)
// the largest of a few steps that fits the screen's free area and that the screen's pixel density asks for.

#include <optional>
#include <span>
#include <string>

namespace WindowScale {
// What the setting may hold; anything else is refused.
inline constexpr int kMinPercent = 50;
inline constexpr int kMaxPercent = 400;
// The steps the automatic choice takes, smallest first.
std::span<const int> AutomaticSteps();
// The main window's size at 100 %, which decides what fits.
inline constexpr int kWindowWidth = 714;
inline constexpr int kWindowHeight = 820;

// A stored or typed value: nullopt for automatic (empty), a percent, or an error. Takes "150" and
// "150%", with blanks around.
struct Parse {
    bool automatic = false;
    std::optional<int> percent;
    std::string error; // neither automatic nor a percent
};
Parse ParsePercent(const std::string& text);

// The screen's free area (without its panels) in device pixels; 0 where unknown.
struct Area {
    int width = 0;
    int height = 0;
};

// Whether the main window at `percent` lies wholly inside `available` (an unknown side fits).
bool Fits(int percent, Area available);
// The largest whole percent at which the main window fits, never under kMinPercent.
int LargestFitting(Area available);
// Empty when the window fits at `percent`; otherwise what the Settings dialog says.
std::string FitWarning(int percent, Area available);

// The percent to draw at: a set percent as it stands; automatic, the largest step that fits
// `available` and that the screen's density (`devicePixelRatio`, 2 on a high-density screen)
// asks for, or the smallest step when none fits.
int Choose(std::optional<int> setting, Area available, double devicePixelRatio);
} // namespace WindowScale
