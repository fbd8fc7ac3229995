#pragma once
// Reaching the GUI thread from a worker: directly when already on it, otherwise queued (like a
// posted message) or blocking (like a sent one).

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

template <typename F>
void PostToGui(QObject* context, F&& f) {
    if (QThread::currentThread() == context->thread())
        f();
    else
        QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::QueuedConnection);
}

template <typename F>
void SendToGui(QObject* context, F&& f) {
    if (QThread::currentThread() == context->thread())
        f();
    else
        QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::BlockingQueuedConnection);
}
