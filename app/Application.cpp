/*
 * Reads the command line, sets up the program around one main window and runs the event loop until
 * that window reports its end. The arguments are parsed twice: once raw, so that help and version
 * need no display, and once after Qt has taken out its own options. The window lives in an inner
 * block, so it is gone before the error registry is destroyed.
 */
#include "app/Application.h"

#include <QApplication>

#include <cstdio>
#include <filesystem>

#include "app/MainDialog.h"
#include "app/ScreenScale.h"
#include "app/SingleInstance.h"
#include "base/ErrorRegistry.h"
#include "pcdb/PcDatabasePane.h"
#include "settings/UserSettings.h"
#include "ui/CSkinMessageBox.h"
#include "usb/AdapterDriver.h"

namespace {
constexpr const char* kUsage =
    "usage: pendrel [/sleep | --sleep] [--card-image FILE | --hdd FILE] [--version]\n"
    "  /sleep, --sleep     start hidden (the tray icon shows it; plugging the adapter in too)\n"
    "  --card-image FILE   use a card image instead of the USB adapter\n"
    "  --hdd FILE          use the saves on E: of an Xbox hard-disk image (raw or qcow2, as\n"
    "                      emulators keep it) instead of the USB adapter\n"
    "  --version           print the version\n";
}

StartOptions ParseStartOptions(const QStringList& arguments) {
    StartOptions options;
    // Arguments are taken from left to right and a repeated option replaces the earlier value. An
    // option that lacks its file ends the parsing, so nothing after it is looked at.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a.compare(QStringLiteral("/sleep"), Qt::CaseInsensitive) == 0 || a == QStringLiteral("--sleep")) {
            options.sleep = true;
        } else if (a == QStringLiteral("--card-image") || a == QStringLiteral("--hdd")) {
            if (i + 1 >= arguments.size()) {
                options.error = a.toStdString() + " needs a file";
                break;
            }
            (a == QStringLiteral("--hdd") ? options.hardDisk : options.cardImage) = arguments[++i].toStdString();
        } else if (a.startsWith(QStringLiteral("--card-image="))) {
            // sizeof counts the terminating zero, so one is taken off: the literal has 13
            // characters and mid(13) begins just after the equals sign.
            options.cardImage = a.mid(int(sizeof("--card-image=") - 1)).toStdString();
        } else if (a.startsWith(QStringLiteral("--hdd="))) {
            options.hardDisk = a.mid(int(sizeof("--hdd=") - 1)).toStdString();
        } else if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            options.help = true;
        } else if (a == QStringLiteral("--version")) {
            options.version = true;
        }
        // Anything else is ignored, as the program always did.
    }
    return options;
}

int RunApplication(int argc, char** argv) {
    // --help and --version answer before Qt looks for a display, so they work without one.
    QStringList early;
    for (int i = 1; i < argc; ++i)
        early << QString::fromLocal8Bit(argv[i]);
    const StartOptions asked = ParseStartOptions(early);
    if (asked.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (asked.version) {
        std::printf("pendrel %s\n", PENDREL_VERSION);
        return 0;
    }

    ScaledApplication scaled(argc, argv, UserSettings::ReadUserScale());
    QApplication& app = scaled.App();
    QApplication::setApplicationName(QStringLiteral("Pendrel"));
    QApplication::setOrganizationName(QStringLiteral("Orlin"));
    // The window may be hidden with only the tray icon left, so closing or hiding it must not end
    // the event loop.
    QApplication::setQuitOnLastWindowClosed(false);

    const StartOptions start = ParseStartOptions(QApplication::arguments().mid(1));
    if (!start.error.empty()) {
        std::fprintf(stderr, "pendrel: %s\n%s", start.error.c_str(), kUsage);
        return 2;
    }
    // Each option is valid alone; together they name two sources for one card, which counts as a
    // usage error with exit code 2.
    if (start.cardImage && start.hardDisk) {
        std::fprintf(stderr, "pendrel: one card: --card-image or --hdd\n%s", kUsage);
        return 2;
    }
    // A missing or unreadable image still opens the window: its card pane says why.

    SingleInstance instance;
    if (!instance.Acquire())
        return 0;

    InstallSkinMessageBox(nullptr);
    UserSettings::Instance().Load();
    RunStartupDriverInstallation();
    OpenDatabaseFolder(UserSettings::Instance().GetDatabaseFolder());

    MainDialogOptions options;
    options.cardImage = start.cardImage;
    options.hardDisk = start.hardDisk;
    options.startHidden = start.sleep;
    int code = 0;
    {
        MainDialog window(std::move(options));
        SetSkinMessageBoxParent(&window);
        QObject::connect(&instance, &SingleInstance::ShowRequested, &window, &MainDialog::BringToFront);
        // Queued, because exit() has no effect while no event loop is running: the call is
        // delivered by app.exec() even if the window ends early.
        QObject::connect(&window, &MainDialog::Ended, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        window.Start();
        code = app.exec();
        // The message boxes must let go of the window before the block destroys it.
        SetSkinMessageBoxParent(nullptr);
    }
    ErrorRegistry::Destroy();
    return code;
}
