#include "app/ScreenScale.h"

#include <QGuiApplication>
#include <QScreen>

#include <string>
#include <vector>

#include "settings/WindowScale.h"

namespace {
constexpr const char* kScaleVariable = "QT_SCALE_FACTOR";

struct ScreenFacts {
    int availableHeight = 0; // device pixels; 0 when there is no screen
    double devicePixelRatio = 1.0;
};

ScreenFacts LookAtScreen(int argc, char** argv) {
    // The probe may strip Qt's own options from what it is given: it gets a copy.
    std::vector<std::string> copies(argv, argv + argc);
    std::vector<char*> args;
    for (std::string& arg : copies)
        args.push_back(arg.data());
    args.push_back(nullptr);
    int count = argc;
    QGuiApplication probe(count, args.data());
    ScreenFacts facts;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        facts.devicePixelRatio = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
        facts.availableHeight = int(screen->availableGeometry().height() * facts.devicePixelRatio);
    }
    return facts;
}
} // namespace

ScaleChoice PrepareWindowScale(int argc, char** argv, std::optional<int> setting) {
    ScaleChoice choice;
    if (qEnvironmentVariableIsSet(kScaleVariable)) {
        choice.fromEnvironment = true;
        bool ok = false;
        const double given = qEnvironmentVariable(kScaleVariable).toDouble(&ok);
        choice.qtFactor = ok && given > 0 ? given : 1.0;
        choice.percent = int(choice.qtFactor * 100 + 0.5);
        return choice;
    }
    const ScreenFacts screen = LookAtScreen(argc, argv);
    choice.percent = WindowScale::Choose(setting, screen.availableHeight, screen.devicePixelRatio);
    // The screen's own density multiplies in: give Qt only what is left.
    choice.qtFactor = choice.percent / 100.0 / screen.devicePixelRatio;
    if (choice.qtFactor != 1.0) {
        qputenv(kScaleVariable, QByteArray::number(choice.qtFactor, 'g', 8));
        choice.environmentSet = true;
    }
    return choice;
}

void ReleaseScaleEnvironment(const ScaleChoice& choice) {
    if (choice.environmentSet)
        qunsetenv(kScaleVariable);
}
