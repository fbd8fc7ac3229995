#include "app/ScreenScale.h"

#include <QScreen>

#include "settings/WindowScale.h"
#include "ui/ShrunkPainting.h"

namespace {
constexpr const char* kScaleVariable = "QT_SCALE_FACTOR";
} // namespace

ScaledApplication::ScaledApplication(int argc, char** argv, std::optional<int> setting)
    : args_(argv, argv + argc) {
    if (qEnvironmentVariableIsSet(kScaleVariable)) {
        choice_.fromEnvironment = true;
        bool ok = false;
        const double given = qEnvironmentVariable(kScaleVariable).toDouble(&ok);
        choice_.qtFactor = ok && given > 0 ? given : 1.0;
    }
    Make();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen && screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
    if (choice_.fromEnvironment) {
        // The screen's ratio already holds the user's factor.
        choice_.percent = int(ratio * 100 + 0.5);
        InstallShrinkingBelow100();
        return;
    }
    WindowScale::Area available;
    if (screen)
        available = {int(screen->availableGeometry().width() * ratio), int(screen->availableGeometry().height() * ratio)};
    choice_.percent = WindowScale::Choose(setting, available, ratio);
    // The screen's own density multiplies in: Qt is given only what is left.
    choice_.qtFactor = choice_.percent / 100.0 / ratio;
    if (choice_.qtFactor == 1.0)
        return;
    app_.reset();
    qputenv(kScaleVariable, QByteArray::number(choice_.qtFactor, 'g', 8));
    Make();
    // Read once by the application; programs started from the window (a browser, a file
    // manager) must not inherit it.
    qunsetenv(kScaleVariable);
    choice_.remade = true;
    InstallShrinkingBelow100();
}

void ScaledApplication::InstallShrinkingBelow100() {
    if (choice_.percent < 100)
        InstallShrunkPainting(*app_);
}

ScaledApplication::~ScaledApplication() = default;

void ScaledApplication::Make() {
    argv_.clear();
    for (std::string& arg : args_)
        argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    argc_ = int(args_.size());
    app_ = std::make_unique<QApplication>(argc_, argv_.data());
}
