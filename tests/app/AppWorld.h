#pragma once
// One test's program: a demo card image behind the emulated adapter, an empty PC database in a
// fresh folder, settings of its own, and the message boxes caught (optionally holding a worker
// inside its message until the test lets it go).

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/MainDialog.h"
#include "settings/PasswordStore.h"
#include "settings/UserSettings.h"

class CSaveBrowserPane;
class QMimeData;
class ServerUrlList;
class TreeItem;
class MemcardPane;
class TreeModel;

// A fresh folder below TMPDIR.
std::string NewFolder(const std::string& tag);

class MessageLog {
public:
    MessageLog();
    ~MessageLog();
    std::vector<std::string> Texts() const;
    void Clear();
    // Questions are answered Yes, other boxes OK. A message shown on a worker thread whose text
    // contains `part` waits until Release.
    void HoldWorkersOn(const std::string& part) { HoldWorkersOn(std::vector<std::string>{part}); }
    void HoldWorkersOn(const std::vector<std::string>& parts);
    // How many workers wait in a message now.
    int HeldWorkers() const { return held_.load(); }
    bool WorkerHeld() const { return held_.load() > 0; }
    void Release();
    // How Yes/No and OK/Cancel questions are answered from now on (Yes at first).
    void AnswerQuestions(bool yes) { answerYes_ = yes; }
    // Or question by question: true answers Yes (empty: AnswerQuestions's answer again).
    void AnswerWith(std::function<bool(const std::string&)> answer) {
        std::lock_guard guard(lock_);
        answerer_ = std::move(answer);
    }

private:
    std::atomic<bool> answerYes_{true};
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
    std::vector<std::string> holdOn_;
    std::function<bool(const std::string&)> answerer_;
    std::atomic<int> held_{0};
    std::atomic<bool> release_{false};
};

// A keyring in memory; `answers` false stands for a desktop where none runs.
class MemoryPasswordStore : public PasswordStore {
public:
    bool answers = true;
    std::optional<std::string> held;
    int stores = 0;
    std::string Name() const override { return "test keyring"; }
    Lookup Read(std::chrono::milliseconds) const override {
        if (!answers)
            return {Status::Failed, {}, "no session bus"};
        return held ? Lookup{Status::Found, *held, {}} : Lookup{Status::Absent, {}, {}};
    }
    Change Store(const std::string& password, std::chrono::milliseconds) override {
        ++stores;
        if (!answers)
            return {false, false, "no session bus"};
        held = password;
        return {true, true, {}};
    }
    Change Clear(std::chrono::milliseconds) override {
        held.reset();
        return {true, true, {}};
    }
};

struct AppWorldOptions {
    ServerUrlList* urls = nullptr;
    // The window's password store (the world's settings then read through it too); unset: the
    // settings file's plain password, and no store for the Settings dialog.
    std::shared_ptr<PasswordStore> passwordStore;
    bool startHidden = false;
    // The tests of hiding run with a notification area unless they say otherwise.
    bool trayAvailable = true;
    // The window opens the card image itself (as the program does, not through the emulated
    // adapter): this one, or the world's own image when none is given.
    bool windowOpensImage = false;
    std::optional<std::string> imagePath;
    // The card pane on E: of this Xbox hard-disk image, opened as --hdd opens it, instead of the
    // demo card behind the emulated adapter (whose image is still made).
    std::optional<std::string> hardDisk;
    // The source menu's attached disks are the machine's; else none.
    bool machineDisks = false;
};

class AppWorld {
public:
    explicit AppWorld(const AppWorldOptions& options = {});
    ~AppWorld();

    MainDialog& Window() { return *window_; }
    EmulatedAdapter& Adapter() { return *window_->Adapter(); }
    MemcardPane& Card();
    const std::string& DatabaseFolder() const { return databaseFolder_; }
    const std::string& Root() const { return root_; }
    // The world's demo card image.
    std::string ImagePath() const { return root_ + "/card.img"; }
    // The world's settings file, which the Settings dialog writes.
    std::string SettingsFile() const { return root_ + "/settings.ini"; }
    // The consoles' passwords the window keeps, by host (never the user's keyring).
    std::shared_ptr<MemoryPasswordStore> ConsoleKeyring(const std::string& host);
    // Starts the window and waits for the first card read.
    bool StartAndWaitForCard();
    MessageLog messages;

private:
    std::string root_;
    std::string previousTmp_;
    std::string databaseFolder_;
    UserSettings settings_;
    std::map<std::string, std::shared_ptr<MemoryPasswordStore>> consoleKeyring_;
    std::unique_ptr<MainDialog> window_;
};

// Receives the addresses the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

// Drags `data` onto the pane and drops it there, as the user would; false when refused.
bool Drop(CSaveBrowserPane* pane, const QMimeData& data);
// Waits until the card is read and the card pane is enabled again.
bool CardReady(AppWorld& world);
// Answers the next modal dialog or box with `answer` once it is shown.
void OnModal(const std::function<void(QWidget*)>& answer);
// Waits, serving the GUI thread, until `done` holds; false after `ms`.
bool WaitFor(const std::function<bool()>& done, int ms = 20000);
// Serves the calls workers hand to the GUI thread, but no timer (the window's change watch
// among them), until `done` holds; false after about 20 s.
bool ServeWithoutTimers(const std::function<bool()>& done);
// Every item of a tree as "depth:text" in display order.
std::vector<std::string> TreeLines(const TreeModel& tree);
// The first save under the card's titles, or none.
TreeItem* FirstCardSave(MemcardPane& card);
// The XBO*.tmp files in the temporary folder (the newest world's while it lives).
std::vector<std::string> TemporaryFiles();
