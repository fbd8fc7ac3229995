/*
 * Builds and drives one test's instance of the program: a throwaway folder with a demo card image,
 * settings and database, a window opened on them, and a handler that catches the message boxes.
 * The world points TMPDIR into its folder while it lives, and its teardown undoes this in a fixed
 * order. Workers run on their own threads, so the waiting helpers keep serving the GUI thread
 * while they poll a condition. The remaining helpers read trees and temporary files or answer
 * modal dialogs for the tests.
 */
#include "AppWorld.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "app/GuiInvoke.h"
#include "app/MemcardPaneWidget.h"
#include "base/MessageRoutine.h"
#include "card/DemoCard.h"
#include "settings/PasswordStore.h"

namespace fs = std::filesystem;

std::string NewFolder(const std::string& tag) {
    static std::atomic<int> counter{0};
    const fs::path dir = fs::temp_directory_path() / (tag + "-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(counter++));
    // Process ids are reused, so an earlier run may have left a folder of this very name, such as
    // app-world-4711-0.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

MessageLog::MessageLog() {
    // The handler runs on the thread that shows the message and keeps a pointer to this log, so
    // the destructor has to unset it.
    SetMessageHandler([this](const std::string& text, MessageButtons buttons) {
        bool hold = false;
        std::optional<bool> yes;
        {
            // The lock ends before the wait below, so the test can still call Texts or Clear while
            // a worker is held. The answerer runs under it and must not call a method of the log
            // that locks, or it would deadlock.
            std::lock_guard guard(lock_);
            texts_.push_back(text);
            if (answerer_)
                yes = answerer_(text);
            for (const std::string& part : holdOn_)
                hold = hold || text.find(part) != std::string::npos;
            // The GUI thread is exempt: it runs the test, and the test is what calls Release.
            hold = hold && QThread::currentThread() != QCoreApplication::instance()->thread();
        }
        if (hold) {
            ++held_;
            while (!release_.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --held_;
        }
        if (buttons == MessageButtons::Ok)
            return MessageAnswer::Ok;
        // The answerer's reply to this text wins over the general answer. With answerYes_ true and
        // an answerer returning false, a YesNo box gets No and an OK/Cancel box gets Cancel.
        const bool answer = yes.value_or(answerYes_.load());
        if (buttons == MessageButtons::YesNo)
            return answer ? MessageAnswer::Yes : MessageAnswer::No;
        return answer ? MessageAnswer::Ok : MessageAnswer::Cancel;
    });
}

MessageLog::~MessageLog() {
    Release();
    SetMessageHandler({});
}

std::vector<std::string> MessageLog::Texts() const {
    std::lock_guard guard(lock_);
    return texts_;
}

void MessageLog::Clear() {
    std::lock_guard guard(lock_);
    texts_.clear();
}

void MessageLog::HoldWorkersOn(const std::vector<std::string>& parts) {
    std::lock_guard guard(lock_);
    holdOn_ = parts;
    // Rearms the hold after an earlier Release, which otherwise stays in force and lets every
    // later match straight through.
    release_ = false;
}

void MessageLog::Release() {
    release_ = true;
}

AppWorld::AppWorld(const AppWorldOptions& options) : root_(NewFolder("app-world")) {
    // Temporary files of this world only, so that one case's leftovers cannot mislead the next.
    const char* tmp = std::getenv("TMPDIR");
    // Empty stands for a variable that was not set; the destructor then unsets it.
    previousTmp_ = tmp ? tmp : "";
    fs::create_directories(root_ + "/tmp");
    ::setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
    // What an earlier case's deletes kept on its card is not this one's to undo.
    fs::remove_all(UserSettings::DataFolder() + "Card backups");
    databaseFolder_ = root_ + "/Saves/";
    fs::create_directories(databaseFolder_);
    const std::string image = root_ + "/card.img";
    std::string error;
    if (!CreateDemoCardImage(image, error))
        qFatal("demo card: %s", error.c_str());
    const std::string ini = root_ + "/settings.ini";
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // LoadFromFile reads it.
    std::ofstream(ini) << "[General]\nUsername=sam\nPassword=Pw-Secret-7731\nRegion=1\n"
                          "Friendly%20Username=Sam the Saver\nEmail%20Address=sam@saves.example\n";
    if (options.passwordStore)
        settings_.SetPasswordSource(std::make_shared<ProtectedPasswordSource>(options.passwordStore));
    settings_.LoadFromFile(ini);

    MainDialogOptions o;
    o.databaseFolder = databaseFolder_;
    // A hard disk takes precedence: imagePath is then ignored and no emulated stack is opened.
    if (options.hardDisk) {
        o.hardDisk = options.hardDisk;
    } else {
        o.cardImage = options.imagePath.value_or(image);
    }
    if (!options.hardDisk && !options.windowOpensImage) {
        // Through the emulated adapter, so that tests can pull the cable and count the traffic.
        CardStackOptions emulated;
        emulated.emulateAdapter = true;
        o.cardStack = OpenCardStack(image, emulated);
        if (!o.cardStack->card)
            qFatal("card stack: %s", o.cardStack->error.c_str());
    }
    // The window keeps a plain pointer; settings_ is declared before window_ and so outlives it.
    o.settings = &settings_;
    o.passwordStore = [store = options.passwordStore] { return store; };
    o.consolePasswordStore = [this](const std::string& host) -> std::shared_ptr<PasswordStore> {
        return ConsoleKeyring(host);
    };
    o.urls = options.urls;
    o.startHidden = options.startHidden;
    o.trayAvailable = options.trayAvailable;
    if (!options.machineDisks)
        o.attachedDisks = [] { return std::vector<hdd::AttachedDisk>{}; };
    window_ = std::make_unique<MainDialog>(std::move(o));
}

std::shared_ptr<MemoryPasswordStore> AppWorld::ConsoleKeyring(const std::string& host) {
    // A reference to the map's slot, so the store made below stays in the map, and the window and
    // the test get the same one for a host.
    std::shared_ptr<MemoryPasswordStore>& store = consoleKeyring_[host];
    if (!store)
        store = std::make_shared<MemoryPasswordStore>();
    return store;
}

AppWorld::~AppWorld() {
    // A worker held in a message could not finish, so it is let go before the window is destroyed.
    // The folder goes last, when the window no longer uses its files.
    messages.Release();
    window_.reset();
    if (previousTmp_.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", previousTmp_.c_str(), 1);
    fs::remove_all(root_);
}

MemcardPane& AppWorld::Card() {
    return window_->MemcardWidget()->Model();
}

bool AppWorld::StartAndWaitForCard() {
    window_->Start();
    return WaitFor([this] { return Card().IsCardLoaded() && window_->MemcardWidget()->isEnabled(); });
}

bool Drop(CSaveBrowserPane* pane, const QMimeData& data) {
    // As in a real drag, a pane that refuses the enter never sees the drop.
    if (pane->OnDragEnter(pane, &data, {}, QPoint(4, 4)) != Qt::CopyAction)
        return false;
    return pane->OnDrop(pane, &data, Qt::CopyAction, QPoint(4, 4));
}

bool CardReady(AppWorld& world) {
    return WaitFor([&] {
        return world.Card().IsCardLoaded() && world.Window().MemcardWidget()->isEnabled() &&
               !world.Window().IsRefreshRunning();
    });
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time, so one that already holds succeeds even with ms at
    // 0.
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more round delivers what was queued while the condition came true; the condition is not
    // tested again after it.
    QCoreApplication::processEvents();
    return true;
}

bool ServeWithoutTimers(const std::function<bool()>& done) {
    // At least 1 ms a round, so 20000 rounds take 20 s or more. The event loop itself never runs
    // here, which is what keeps timers from firing.
    for (int i = 0; i < 20000 && !done(); ++i) {
        RunPostedGuiCalls();
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

std::vector<std::string> TreeLines(const TreeModel& tree) {
    std::vector<std::string> lines;
    // A lambda cannot name itself, so it is passed in as self. The loop follows siblings and the
    // recursion goes down, so a parent's line comes before its children's; a null item ends both.
    auto walk = [&](auto&& self, TreeItem* item) -> void {
        for (; item; item = tree.GetNextSiblingItem(item)) {
            lines.push_back(std::to_string(item->Depth()) + ":" + item->Text());
            self(self, tree.GetChildItem(item));
        }
    };
    walk(walk, tree.GetFirstItem());
    return lines;
}

TreeItem* FirstCardSave(MemcardPane& card) {
    const TreeModel& tree = card.Tree();
    // Titles without a save are skipped, so the result may lie under a later title.
    for (TreeItem* title = tree.GetChildItem(card.CardNode()); title; title = tree.GetNextSiblingItem(title))
        if (TreeItem* save = tree.GetChildItem(title))
            return save;
    return nullptr;
}

std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> out;
    // The folder is looked up on each call and so follows TMPDIR; subfolders are not searched, and
    // the order is unspecified.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("XBO", 0) == 0 && entry.path().extension() == ".tmp")
            out.push_back(entry.path().string());
    }
    return out;
}

// As in the program (app/main.cpp), and QtTest's watchdog thread too.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Test.so.6\n";
}

// Answers the next modal dialog or box with `answer` once it is shown.
void OnModal(const std::function<void(QWidget*)>& answer) {
    // A modal dialog blocks its caller in an event loop of its own, where this timer still fires;
    // so OnModal is called before the dialog opens. It keeps polling until a modal appears.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before the answer runs, since an answer that serves events would otherwise be
        // called again. Deletion is deferred because the timer is still emitting its signal.
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}
