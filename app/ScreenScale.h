#pragma once
// Sizes every skinned window by one factor. Qt takes a global factor only before the application
// object exists, so the start looks at the screen with a short-lived one first, then sets the
// factor that makes the window come out at the chosen percent on that screen.

#include <optional>

struct ScaleChoice {
    int percent = 100;            // what the windows come out at, in device pixels
    double qtFactor = 1.0;        // what Qt was given: the percent over the screen's own density
    bool fromEnvironment = false; // QT_SCALE_FACTOR was set outside: left as it is
    bool environmentSet = false;  // this start put QT_SCALE_FACTOR there
};

// Before the QApplication: `setting` is the "Scale" setting (nullopt: automatic). Uses argv only
// for the probe's own copy; they are not changed.
ScaleChoice PrepareWindowScale(int argc, char** argv, std::optional<int> setting);
// After the QApplication exists: the factor it read stays, and programs started from the window
// (a browser, a file manager) do not inherit it.
void ReleaseScaleEnvironment(const ScaleChoice& choice);
