/*
 * Hands functions from worker threads to the GUI thread through one locked queue. A worker's call
 * is appended with its context object, and a queued Drain on the GUI thread runs the entries in
 * order. SendToGui adds a promise and waits for it; on the GUI thread both entry points run the
 * function at once, ahead of anything still queued.
 */
#include "app/GuiInvoke.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <deque>
#include <future>
#include <memory>
#include <mutex>

namespace {

class GuiDispatcher : public QObject {
    Q_OBJECT
public:
    static GuiDispatcher& Instance() {
        // Made once and kept for the run; it lives on the GUI thread whoever makes it.
        static GuiDispatcher* dispatcher = [] {
            auto* d = new GuiDispatcher;
            d->moveToThread(QCoreApplication::instance()->thread());
            return d;
        }();
        return *dispatcher;
    }

    void Post(QObject* context, std::function<void()> call, std::shared_ptr<std::promise<void>> done) {
        bool schedule = false;
        {
            std::lock_guard guard(lock_);
            queue_.push_back(Entry{QPointer<QObject>(context), std::move(call), std::move(done)});
            // One Drain serves all calls added before it runs, so only the first of them schedules
            // it.
            schedule = !scheduled_;
            scheduled_ = true;
        }
        if (schedule)
            QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
    }

    Q_INVOKABLE void Drain() {
        std::deque<Entry> calls;
        {
            std::lock_guard guard(lock_);
            // The queue is emptied under the lock but run without it, so a call may itself lead to
            // new posts without a deadlock.
            calls.swap(queue_);
            scheduled_ = false;
        }
        for (Entry& entry : calls) {
            if (entry.context)
                entry.call();
            // Fulfilled even when the context is gone and the call was dropped; otherwise the
            // sender would wait for ever.
            if (entry.done)
                entry.done->set_value();
        }
    }

private:
    struct Entry {
        QPointer<QObject> context;
        std::function<void()> call;
        std::shared_ptr<std::promise<void>> done;
    };
    std::mutex lock_;
    std::deque<Entry> queue_;
    bool scheduled_ = false;
};

bool OnGuiThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

void RunPostedGuiCalls() {
    if (OnGuiThread())
        GuiDispatcher::Instance().Drain();
}

void PrepareGuiInvoke() {
    GuiDispatcher::Instance();
}

void PostToGui(QObject* context, std::function<void()> call) {
    if (OnGuiThread()) {
        call();
        return;
    }
    GuiDispatcher::Instance().Post(context, std::move(call), nullptr);
}

void SendToGui(QObject* context, std::function<void()> call) {
    if (OnGuiThread()) {
        call();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    GuiDispatcher::Instance().Post(context, std::move(call), std::move(done));
    ran.wait();
}

#include "GuiInvoke.moc"
