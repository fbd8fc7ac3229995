// The window and its dialogs at each scale: the program's start sets the factor while it makes the
// application, so every case is a child process that starts as the program does, opens the
// windows and leaves their pictures in a folder; this process measures them.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AppWorld.h"
#include "app/PcDatabasePaneWidget.h"
#include "app/ScreenScale.h"
#include "settings/WindowScale.h"
#include "dialogs/CSaveDetailsDialog.h"
#include "dialogs/CSettingsDialog.h"
#include "dialogs/CSubmitSaveDialog.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinMessageBox.h"
#include "ui/SkinBitmaps.h"

namespace {
constexpr const char* kDrawSwitch = "--draw-windows";

void Save(QWidget& window, const QString& folder, const char* name) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "%s was not shown\n", name);
    QCoreApplication::processEvents();
    window.grab().toImage().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// Counts the paints of every widget while it is installed.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The paints of a shown window that nobody touches: none once it has been drawn.
int IdlePaints() {
    QTest::qWait(200); // the first paint and the card's refresh
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    QTest::qWait(300);
    qApp->removeEventFilter(&counter);
    return counter.paints;
}

void Place(std::ofstream& out, const char* name, const QWidget* widget) {
    const QRect r(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    out << name << ' ' << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n';
}

// The child: starts as the program starts, then draws the main window and each dialog.
int DrawWindows(int argc, char** argv) {
    const QString folder = QString::fromLocal8Bit(argv[2]);
    ScaledApplication scaled(argc, argv, UserSettings::ReadUserScale());
    std::ofstream facts((folder + QStringLiteral("/facts.txt")).toStdString());
    facts << "percent " << scaled.Choice().percent << '\n';
    facts << "remade " << (scaled.Choice().remade ? "yes" : "no") << '\n';
    facts << "inherited " << (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? "yes" : "no") << '\n';

    AppWorld world;
    MainDialog& window = world.Window();
    window.Start();
    Save(window, folder, "main");
    facts << "idle-paints " << IdlePaints() << '\n';
    Place(facts, "exit", window.Button(MainDialog::kCommandExit));
    Place(facts, "pcdb", window.PcDatabaseWidget());
    Place(facts, "tocard", window.Button(MainDialog::kCommandDatabaseToCard));

    UserSettings settings;
    CSettingsDialog settingsDialog(&window, settings, nullptr, SettingsTarget{world.SettingsFile()},
                                   "Pendrel");
    Save(settingsDialog, folder, "settings");
    SaveDescription description;
    description.gameName = "Starfall";
    description.saveName = "Chapter 3";
    description.blocks = 9;
    CSaveDetailsDialog details(&window, description);
    Save(details, folder, "details");
    CSubmitSaveDialog submit(&window, description, kRegionEurope);
    Save(submit, folder, "submit");
    CSkinMessageBox box(&window, CSkinMessageBox::kOk, QStringLiteral("Scaled"));
    Save(box, folder, "message");
    return 0;
}

struct Run {
    int percent = 0;
    int idlePaints = -1;
    bool inherited = true;
    bool remade = false;
    std::map<std::string, QRect> places;
    QString folder;
    QImage Picture(const char* name) const {
        return QImage(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"))
            .convertToFormat(QImage::Format_ARGB32);
    }
};

// Runs the child with this "Scale" in its settings (nullptr: none) and this variable
// ("NAME=VALUE", nullptr: none) in its environment.
std::optional<Run> RunChild(const char* scaleSetting, const char* variable = nullptr) {
    static int count = 0;
    Run run;
    const std::string root = NewFolder("scale-" + std::to_string(++count));
    run.folder = QString::fromStdString(root);
    std::filesystem::create_directories(root + "/config/Orlin");
    if (scaleSetting)
        std::ofstream(root + "/config/Orlin/Pendrel.conf") << "[General]\nScale=" << scaleSetting << "\n";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(root + "/config"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    if (variable) {
        const QString assignment = QString::fromLatin1(variable);
        env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kDrawSwitch), run.folder});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return std::nullopt;
    std::ifstream facts(root + "/facts.txt");
    std::string word;
    while (facts >> word) {
        if (word == "percent") {
            facts >> run.percent;
        } else if (word == "idle-paints") {
            facts >> run.idlePaints;
        } else if (word == "remade") {
            std::string answer;
            facts >> answer;
            run.remade = answer == "yes";
        } else if (word == "inherited") {
            std::string answer;
            facts >> answer;
            run.inherited = answer == "yes";
        } else {
            int x, y, w, h;
            facts >> x >> y >> w >> h;
            run.places[word] = QRect(x, y, w, h);
        }
    }
    return run;
}

// Pixels of `shot` (at `origin`, scaled by `ratio`) that differ from the opaque pixels of `art`.
int Differences(const QImage& shot, QPoint origin, int ratio, const QImage& art, const QRect& part) {
    int differ = 0;
    for (int y = part.top() * ratio; y < (part.bottom() + 1) * ratio; ++y)
        for (int x = part.left() * ratio; x < (part.right() + 1) * ratio; ++x) {
            const QRgb want = art.pixel(x, y);
            if (qAlpha(want) != 255)
                continue;
            const QRgb got = shot.pixel(origin.x() * ratio + x, origin.y() * ratio + y);
            if (std::abs(qRed(got) - qRed(want)) > 2 || std::abs(qGreen(got) - qGreen(want)) > 2 ||
                std::abs(qBlue(got) - qBlue(want)) > 2)
                ++differ;
        }
    return differ;
}

QImage Art(int id, int ratio) {
    return QImage(QStringLiteral(PENDREL_SOURCE_DIR "/resources/bitmaps/%1%2.png")
                      .arg(id)
                      .arg(ratio == 2 ? QStringLiteral("@2x") : QString()))
        .convertToFormat(QImage::Format_ARGB32);
}

// The root-mean-square difference of two pictures of one size, 0 (the same) to 1, as ImageMagick's
// normalised RMSE.
double Rmse(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const double r = qRed(p) - qRed(q), g = qGreen(p) - qGreen(q), bl = qBlue(p) - qBlue(q);
            sum += (r * r + g * g + bl * bl) / 3;
        }
    return std::sqrt(sum / (double(a.width()) * a.height())) / 255.0;
}

// Each window's picture is its 1x background's size times the percent.
void CheckSizes(const Run& run, int percent, const char* name) {
    struct Window {
        const char* name;
        int backgroundId;
    };
    const Window windows[] = {
        {"main", SkinId::MainBackground},         {"settings", SkinId::SettingsBackground},
        {"details", SkinId::DetailsBackground},   {"submit", SkinId::SubmitBackground},
        {"message", SkinId::MessageBoxOneButton},
    };
    for (const Window& w : windows) {
        const QSize units = Art(w.backgroundId, 1).size();
        const QSize shot = run.Picture(w.name).size();
        const QSize want(qRound(units.width() * percent / 100.0), qRound(units.height() * percent / 100.0));
        const QByteArray what = QByteArray(name) + ", " + w.name + ": " + QByteArray::number(shot.width()) +
                                "x" + QByteArray::number(shot.height()) + ", not " +
                                QByteArray::number(want.width()) + "x" + QByteArray::number(want.height());
        QVERIFY2(std::abs(shot.width() - want.width()) <= 1 && std::abs(shot.height() - want.height()) <= 1,
                 what.constData());
    }
}
} // namespace

class ScaleTest : public QObject {
    Q_OBJECT
private slots:
    void windowAndDialogsAtEachScale();
    void automaticScaleFitsTheFreeArea();
    void settingsSayWhenTheScaleWouldBeCut();
    void everyScaleDrawsTheWindowAt100Scaled();
    void scaledUpWindowsDrawTheFineArt_data();
    void scaledUpWindowsDrawTheFineArt();
};

void ScaleTest::windowAndDialogsAtEachScale() {
    struct Case {
        const char* name;
        const char* setting;  // nullptr: none
        const char* variable; // in the environment, nullptr: none
        int percent;
        bool inherited; // QT_SCALE_FACTOR still there for the programs the window starts
        bool remade;    // the application made again with a factor
    };
    const Case cases[] = {
        {"75", "75", nullptr, 75, false, true},
        {"100: made once", "100", nullptr, 100, false, false},
        {"150", "150", nullptr, 150, false, true},
        {"200", "200", nullptr, 200, false, true},
        // The offscreen screen is 800 pixels high: the 820-pixel window fits only at 75 %.
        {"automatic", nullptr, nullptr, 75, false, true},
        {"not valid: automatic", "1000", nullptr, 75, false, true},
        // The user's own factor wins over the setting and stays theirs.
        {"QT_SCALE_FACTOR set", "200", "QT_SCALE_FACTOR=1.25", 125, true, false},
        // A screen of twice the density: Qt doubles already, so 200 needs nothing more and 100
        // needs a half.
        {"200 on a dense screen", "200", "QT_SCREEN_SCALE_FACTORS=2", 200, false, false},
        {"100 on a dense screen", "100", "QT_SCREEN_SCALE_FACTORS=2", 100, false, true},
    };
    for (const Case& c : cases) {
        const std::optional<Run> run = RunChild(c.setting, c.variable);
        QVERIFY2(run, c.name);
        QVERIFY2(run->percent == c.percent, c.name);
        QVERIFY2(run->inherited == c.inherited, c.name);
        QVERIFY2(run->remade == c.remade, c.name);
        CheckSizes(*run, c.percent, c.name);
        if (QTest::currentTestFailed())
            return;
    }
}

void ScaleTest::automaticScaleFitsTheFreeArea() {
    struct Case {
        const char* name;
        WindowScale::Area free; // device pixels
        double ratio;
        int percent;
    };
    const Case cases[] = {
        // 768 pixels high, with and without a panel: 100 % (820 high) would be cut.
        {"1024 x 768", {1024, 768}, 1.0, 75},
        {"1366 x 768", {1366, 768}, 1.0, 75},
        {"1366 x 768, 40-pixel panel", {1366, 728}, 1.0, 75},
        {"1920 x 1080, panel", {1920, 1040}, 1.0, 100},
        // Room for more, but a screen of ordinary density keeps 100 %.
        {"2560 x 1440", {2560, 1440}, 1.0, 100},
        {"1920 x 1080 at 125 % density", {1920, 1040}, 1.25, 125},
        {"1920 x 1080 at 150 % density", {1920, 1040}, 1.5, 125},
        {"3840 x 2160 at double density", {3840, 2120}, 2.0, 200},
        // Not even 75 % fits (615 high): the smallest step.
        {"1024 x 600, panel", {1024, 560}, 1.0, 50},
        // A narrow screen: 714 wide is too wide.
        {"700 x 1200", {700, 1200}, 1.0, 75},
        {"unknown screen", {0, 0}, 1.0, 100},
    };
    for (const Case& c : cases) {
        const int chosen = WindowScale::Choose(std::nullopt, c.free, c.ratio);
        const QByteArray what = QByteArray(c.name) + ": " + QByteArray::number(chosen) + " %";
        QVERIFY2(chosen == c.percent, what.constData());
        QVERIFY2(c.free.width == 0 || WindowScale::Fits(chosen, c.free) || chosen == 50, what.constData());
        // A set scale is taken as it stands, fitting or not.
        QCOMPARE(WindowScale::Choose(150, c.free, c.ratio), 150);
    }
    // The largest whole percent that fits, and what the Settings dialog says beyond it.
    QCOMPARE(WindowScale::LargestFitting({1366, 728}), 88);     // 728 / 820
    QCOMPARE(WindowScale::LargestFitting({600, 2000}), 84);     // 600 / 714
    QCOMPARE(WindowScale::LargestFitting({100, 100}), 50);      // never below the smallest
    QCOMPARE(WindowScale::FitWarning(88, {1366, 728}), std::string());
    QCOMPARE(WindowScale::FitWarning(100, {1366, 728}),
             std::string("At 100 % the window (714 x 820) is larger than the free part of this screen "
                         "(1366 x 728): it would be cut. Up to 88 % fits."));
    QCOMPARE(WindowScale::FitWarning(75, {300, 300}),
             std::string("At 75 % the window (536 x 615) is larger than the free part of this screen "
                         "(300 x 300): it would be cut."));
}

void ScaleTest::settingsSayWhenTheScaleWouldBeCut() {
    // This screen holds the window at 50 % (357 x 410) and never at 400 % (2856 x 3280).
    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QSize free = screen->availableGeometry().size() * screen->devicePixelRatio();
    QVERIFY(free.width() >= 357 && free.height() >= 410 && free.width() < 2856);
    const QString size = QStringLiteral("(%1 x %2)").arg(free.width()).arg(free.height());
    const std::string folder = NewFolder("scale-settings");
    UserSettings settings;
    CSettingsDialog dialog(nullptr, settings, nullptr, SettingsTarget{folder + "/Pendrel.conf"}, "Pendrel");
    const QString keyring = dialog.KeyringNote()->text();
    QVERIFY(keyring.startsWith(QStringLiteral("No desktop keyring answers")));
    struct Case {
        const char* typed;
        bool cut;
    };
    const Case cases[] = {
        {"400", true}, {"50", false}, {"400 %", true}, {"", false}, {"not a scale", false}, {"400", true},
    };
    for (const Case& c : cases) {
        dialog.Edit(SettingsControl::Scale)->setText(QString::fromLatin1(c.typed));
        const QString note = dialog.KeyringNote()->text();
        const QByteArray what = QByteArray(c.typed) + ": " + note.toUtf8();
        if (c.cut) {
            QVERIFY2(note.startsWith(QStringLiteral("At 400 % the window (2856 x 3280) is larger than the free "
                                                    "part of this screen ") + size + QStringLiteral(": it would be cut.")),
                     what.constData());
        } else {
            QVERIFY2(note == keyring, what.constData());
        }
    }
    // Said while typing: nothing is written until OK.
    QVERIFY(!std::filesystem::exists(folder + "/Pendrel.conf"));
}

void ScaleTest::everyScaleDrawsTheWindowAt100Scaled() {
    // Drawn at 100 % into a smaller window, a picture is cut and its lower right left black;
    // drawn at the scale, it is the 100 % picture made smaller or larger, but for the blending
    // of the edges (more where text is dense).
    const std::optional<Run> reference = RunChild("100");
    QVERIFY2(reference, "the child did not draw at 100 %");
    QCOMPARE(reference->idlePaints, 0);
    struct Window {
        const char* name;
        double most; // the largest RMSE taken
    };
    const Window windows[] = {{"main", 0.045}, {"settings", 0.09}, {"message", 0.08}};
    const char* const scales[] = {"50", "75", "125", "150", "200", "400"};
    QStringList faults;
    for (const char* scale : scales) {
        const std::optional<Run> run = RunChild(scale);
        QVERIFY2(run, scale);
        // A window that paints itself again after each paint keeps a processor busy.
        if (run->idlePaints != 0)
            faults << QStringLiteral("%1 %: %2 paints while idle").arg(QLatin1String(scale)).arg(run->idlePaints);
        for (const Window& w : windows) {
            const QImage shot = run->Picture(w.name);
            const QImage want = reference->Picture(w.name).scaled(shot.size(), Qt::IgnoreAspectRatio,
                                                                  Qt::SmoothTransformation);
            const double difference = shot.isNull() ? 1.0 : Rmse(shot, want);
            if (difference > w.most)
                faults << QStringLiteral("%1 %, %2: RMSE %3 from the 100 % picture")
                              .arg(QLatin1String(scale), QLatin1String(w.name))
                              .arg(difference, 0, 'f', 4);
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void ScaleTest::scaledUpWindowsDrawTheFineArt_data() {
    QTest::addColumn<int>("ratio");
    QTest::newRow("100") << 1;
    QTest::newRow("200") << 2;
}

void ScaleTest::scaledUpWindowsDrawTheFineArt() {
    QFETCH(int, ratio);
    const QByteArray setting = QByteArray::number(ratio * 100);
    const std::optional<Run> run = RunChild(setting.constData());
    QVERIFY2(run, "the child did not draw its windows");
    const QImage main = run->Picture("main");
    QCOMPARE(main.width(), 714 * ratio);
    // Pixel for pixel the picture of this density: drawn from the 1x picture at 200 %, the
    // emblem's edges and letters would be blurred blocks.
    struct Part {
        const char* name;
        int artId;
        QPoint at;  // in the window
        QRect part; // of the picture
    };
    const QRect exit = run->places.at("exit"), pcdb = run->places.at("pcdb"),
                toCard = run->places.at("tocard");
    const Part parts[] = {
        {"the emblem", SkinId::MainBackground, {0, 0}, QRect(312, 22, 90, 90)},
        {"the Exit button", SkinId::ExitNormal, exit.topLeft(), QRect(QPoint(0, 0), exit.size())},
        // Nothing in the PC database to copy: the arrow rests.
        {"the arrow to the card", SkinId::ToCardDisabled, toCard.topLeft(),
         QRect(QPoint(0, 0), toCard.size())},
        // Below its one row and inside the focus frame it may have, the pane's composed picture
        // is its background.
        {"the empty PC database pane", SkinId::PcDatabasePaneBackground, pcdb.topLeft(),
         QRect(1, 20, pcdb.width() - 2, pcdb.height() - 21)},
    };
    for (const Part& p : parts) {
        const int differ = Differences(main, p.at, ratio, Art(p.artId, ratio), p.part);
        const QByteArray what = QByteArray(p.name) + ": " + QByteArray::number(differ) + " pixels differ";
        QVERIFY2(differ == 0, what.constData());
    }
    // The 2x art holds detail the 1x art does not: the test above can tell them apart.
    if (ratio == 2) {
        const QImage coarse = Art(SkinId::MainBackground, 1).scaled(1428, 1640);
        QVERIFY(Differences(coarse, {0, 0}, 2, Art(SkinId::MainBackground, 2), QRect(312, 22, 90, 90)) > 500);
    }
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == kDrawSwitch)
        return DrawWindows(argc, argv);
    QApplication app(argc, argv);
    ScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ScaleTest.moc"
