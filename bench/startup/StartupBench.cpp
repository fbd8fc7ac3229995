// The program's start to its first painted main window: the program's own start-up path
// (RunApplication) with a watcher that notes the first paint of a top-level window and ends the
// process there, printing the time and the resident memory then. Run it offscreen with a private
// home (bench/run does).
//
// The time is counted from PENDREL_BENCH_LAUNCH_NS (wall-clock nanoseconds taken just before
// the process was started, so loading the program counts too) or else from main().

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <string>

#include "app/Application.h"

namespace {

long long NowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long startNs = 0;

// Resident memory of the process now, in KiB (/proc/self/statm counts pages).
long ResidentKb() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->isWindow()) {
                std::printf("startup|%s|%.1f|%ld\n", widget->metaObject()->className(), double(NowNs() - startNs) / 1e6,
                            ResidentKb());
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
        return false;
    }
};

void Watch() { qApp->installEventFilter(new FirstPaint); }
Q_COREAPP_STARTUP_FUNCTION(Watch)

} // namespace

int main(int argc, char** argv) {
    const char* launch = std::getenv("PENDREL_BENCH_LAUNCH_NS");
    startNs = launch ? std::atoll(launch) : NowNs();
    return RunApplication(argc, argv);
}
