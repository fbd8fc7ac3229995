/*
 * Checks which answer a message box call returns, first with no handler set and then with one that
 * records what it is shown. The handler is shared by all threads, so a call made on a worker
 * reaches the one set by the test. Each test sets the handler state it needs before it asks.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ui/MessageRoutine.h"

namespace {
struct Shown {
    std::string text;
    MessageButtons buttons;
};
} // namespace

TEST(MessageRoutine, WithoutHandlerNeverAnswersYes) {
    SetMessageHandler({});
    EXPECT_EQ(ShowMessage("ok box", MessageButtons::Ok), MessageAnswer::Ok);
    EXPECT_EQ(ShowMessage("question", MessageButtons::YesNo), MessageAnswer::No);
    EXPECT_EQ(ShowMessage("choice", MessageButtons::OkCancel), MessageAnswer::Cancel);
}

TEST(MessageRoutine, HandlerSeesTextsFromWorkerThreads) {
    std::mutex lock;
    std::vector<Shown> shown;
    // The handler refers to the test's locals, so it is cleared before they go out of scope. The
    // worker is joined first, which lets the checks below read the records without the lock.
    SetMessageHandler([&](const std::string& text, MessageButtons buttons) {
        std::lock_guard g(lock);
        shown.push_back({text, buttons});
        return MessageAnswer::Yes;
    });
    std::thread worker([] { EXPECT_EQ(ShowMessage(1035, MessageButtons::YesNo), MessageAnswer::Yes); });
    worker.join();
    SetMessageHandler({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "This is not a valid Xbox save");
    EXPECT_EQ(shown[0].buttons, MessageButtons::YesNo);
}
