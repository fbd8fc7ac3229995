#pragma once
// Reaching the GUI thread from a worker: directly when already on it, otherwise queued (like a
// posted message) or waiting until it has run (like a sent one). Calls for a context object that
// is gone by then are dropped. The hand-over goes through a lock of our own, so that thread
// checkers see it.

#include <functional>

class QObject;

// Makes the hand-over object on the GUI thread; call there before starting workers.
void PrepareGuiInvoke();
void PostToGui(QObject* context, std::function<void()> call);
void SendToGui(QObject* context, std::function<void()> call);

// Runs, on the GUI thread, the calls posted to it so far (before a pane's model is replaced, so
// that no call for the old one is left behind).
void RunPostedGuiCalls();
