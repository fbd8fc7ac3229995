// The window's scale: what the automatic choice takes on common screens, and what a typed value
// may be.
#include <gtest/gtest.h>

#include "settings/WindowScale.h"

TEST(WindowScale, AutomaticTakesTheLargestStepThatFitsAndTheScreenAsksFor) {
    struct Case {
        const char* screen;
        int availableHeight; // device pixels, without panels (the width is not known)
        double ratio;
        int percent;
    };
    const Case cases[] = {
        {"1024x768 with a panel", 738, 1.0, 75},
        {"1366x768", 768, 1.0, 75},
        {"1280x1024", 994, 1.0, 100},
        {"1920x1080", 1050, 1.0, 100},
        {"1920x1080 at 125 %", 1050, 1.25, 125},
        {"1920x1080 at 200 %: 200 and 150 do not fit", 1050, 2.0, 125},
        {"2560x1440 at 150 %", 1400, 1.5, 150},
        {"2560x1440 at 175 %: no 175 step", 1400, 1.75, 150},
        {"3840x2160 at 200 %", 2120, 2.0, 200},
        {"3840x2160 at 300 %: 200 is the largest step", 2120, 3.0, 200},
        {"exactly the window's height", 820, 1.0, 100},
        {"one pixel short", 819, 1.0, 75},
        {"800x600: nothing fits, the smallest step", 600, 1.0, 50},
        {"a density below one", 2000, 0.5, 50},
        {"no screen known", 0, 1.0, 100},
        {"no screen known, dense", 0, 2.0, 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowScale::Choose(std::nullopt, {0, c.availableHeight}, c.ratio), c.percent) << c.screen;
}

TEST(WindowScale, ASetPercentStandsWhateverTheScreen) {
    for (int percent : {50, 75, 110, 200, 400}) {
        EXPECT_EQ(WindowScale::Choose(percent, {0, 600}, 1.0), percent);
        EXPECT_EQ(WindowScale::Choose(percent, {0, 2120}, 2.0), percent);
    }
}

TEST(WindowScale, ATypedValueIsAPercentInRangeOrEmpty) {
    struct Case {
        const char* text;
        bool automatic;
        int percent; // 0: none
    };
    // Both ends of the range, 50 and 400, are accepted and their neighbours 49 and 401 refused.
    // The eleven-digit number exceeds a 32-bit int and must be refused, not wrapped into some
    // smaller value.
    const Case cases[] = {
        {"", true, 0},       {"  ", true, 0},           {"150", false, 150},
        {" 75 ", false, 75}, {"200%", false, 200},      {"125 %", false, 125},
        {"50", false, 50},   {"400", false, 400},       {"49", false, 0},
        {"401", false, 0},   {"0", false, 0},           {"-100", false, 0},
        {"1.5", false, 0},   {"auto", false, 0},        {"150x", false, 0},
        {"%", false, 0},     {"99999999999", false, 0},
    };
    for (const Case& c : cases) {
        const WindowScale::Parse parse = WindowScale::ParsePercent(c.text);
        EXPECT_EQ(parse.automatic, c.automatic) << '"' << c.text << '"';
        EXPECT_EQ(parse.percent.value_or(0), c.percent) << '"' << c.text << '"';
        // A text is refused when it is neither automatic nor a percent; exactly then an error must
        // be given, so an empty text leaves none.
        const bool refused = !c.automatic && !c.percent;
        EXPECT_EQ(!parse.error.empty(), refused) << '"' << c.text << '"';
        if (refused) {
            EXPECT_NE(parse.error.find("from 50 to 400"), std::string::npos) << parse.error;
        }
    }
}
