/*
 * Checks where ShowMessage gets its answer: from the installed handler if there is one, otherwise
 * from a default that depends on the buttons. The handler is shared by all threads and outlives a
 * single call, so each test first clears or sets it, and MessageRecorder puts the previous one
 * back when its scope ends.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/MessageRoutine.h"
#include "resources/StringTable.h"
#include "tests/support/MessageRecorder.h"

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
    SetMessageHandler([&](const std::string& text, MessageButtons buttons) {
        std::lock_guard g(lock);
        shown.push_back({text, buttons});
        return MessageAnswer::Yes;
    });
    std::thread worker([] { EXPECT_EQ(ShowMessage(1035, MessageButtons::YesNo), MessageAnswer::Yes); });
    worker.join();
    // The handler holds lock and shown by reference, so it must be gone before they are destroyed
    // at the end of this test.
    SetMessageHandler({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "This is not a valid Xbox save");
    EXPECT_EQ(shown[0].buttons, MessageButtons::YesNo);
}

TEST(MessageRoutine, RecorderAnswersFromItsScriptAndRestoresThePreviousHandler) {
    SetMessageHandler({});
    {
        MessageRecorder outer;
        {
            MessageRecorder messages({MessageAnswer::Yes, MessageAnswer::Cancel});
            EXPECT_EQ(ShowMessage(1028, MessageButtons::YesNo), MessageAnswer::Yes);
            EXPECT_EQ(ShowMessage("second", MessageButtons::OkCancel), MessageAnswer::Cancel);
            // The script had two answers and both are used up, so the defaults apply from here: No
            // for YesNo, Ok for a call without buttons.
            EXPECT_EQ(ShowMessage("third", MessageButtons::YesNo), MessageAnswer::No);
            EXPECT_EQ(ShowMessage("fourth"), MessageAnswer::Ok);
            EXPECT_EQ(messages.Texts(), (std::vector<std::string>{GetString(1028), "second", "third", "fourth"}));
            EXPECT_EQ(messages.All()[2].buttons, MessageButtons::YesNo);
        }
        ShowMessage("after");
        EXPECT_EQ(outer.Texts(), std::vector<std::string>{"after"});
    }
}
