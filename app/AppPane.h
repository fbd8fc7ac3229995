#pragma once
// What the program's four panes share: enabling and disabling from any thread. A worker that
// disables its pane waits until the GUI thread has done it, because it goes on to change the
// tree the window paints; enabling is only posted.

#include <atomic>

#include "ui/CSaveBrowserPane.h"

class AppPane : public CSaveBrowserPane {
    Q_OBJECT
public:
    using CSaveBrowserPane::CSaveBrowserPane;

    void SetEnabledFromAnyThread(bool enabled);
    // Scrolls so that the selection is seen: at once when the pane is enabled, otherwise when it
    // is enabled again (its tree may be a worker's until then). Any thread.
    void KeepSelectionInView();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::atomic<bool> enabledMirror_{true};
    bool selectionViewPending_ = false; // GUI thread
};
