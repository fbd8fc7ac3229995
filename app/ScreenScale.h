#pragma once
// Sizes every skinned window by one factor. Qt takes a global factor only before the application
// object exists, and the automatic choice needs the screen, which needs an application: the start
// makes one, looks at the screen and, only when the windows must come out at another size than
// Qt's own, makes it again with the factor that gives the chosen percent on that screen.

#include <QApplication>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ScaleChoice {
    int percent = 100;            // what the windows come out at, in device pixels
    double qtFactor = 1.0;        // what Qt was given: the percent over the screen's own density
    bool fromEnvironment = false; // QT_SCALE_FACTOR was set outside: left as it is
    bool remade = false;          // the application was made a second time with the factor
};

class ScaledApplication {
public:
    // `setting` is the "Scale" setting (nullopt: automatic). The arguments are copied: Qt takes
    // its own options out of what it is given, and a second start needs them again.
    ScaledApplication(int argc, char** argv, std::optional<int> setting);
    ~ScaledApplication();
    ScaledApplication(const ScaledApplication&) = delete;
    ScaledApplication& operator=(const ScaledApplication&) = delete;

    QApplication& App() { return *app_; }
    const ScaleChoice& Choice() const { return choice_; }

private:
    void Make();
    // Qt sizes windows below 100 % but paints them at 100 %: see ui/ShrunkPainting.h.
    void InstallShrinkingBelow100();

    std::vector<std::string> args_;
    std::vector<char*> argv_;
    int argc_ = 0; // Qt keeps a reference to it for the application's life
    std::unique_ptr<QApplication> app_;
    ScaleChoice choice_;
};
