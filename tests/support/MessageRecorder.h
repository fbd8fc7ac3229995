#pragma once
// For tests: while alive, answers every message box from a script and records what was shown.
//
//     MessageRecorder messages({MessageAnswer::Yes});   // the first box is answered Yes
//     ...code under test...
//     EXPECT_EQ(messages.Texts(), (std::vector<std::string>{GetString(1028)}));
//
// Boxes beyond the script get the fallback answer (Ok for an OK box, else No/Cancel).

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/MessageRoutine.h"

class MessageRecorder {
public:
    struct Shown {
        std::string text;
        MessageButtons buttons;
    };

    explicit MessageRecorder(std::vector<MessageAnswer> script = {}) : answers(script.begin(), script.end()) {
        previous = SetMessageHandler([this](const std::string& text, MessageButtons buttons) {
            std::lock_guard guard(lock);
            shown.push_back({text, buttons});
            if (!answers.empty()) {
                MessageAnswer answer = answers.front();
                answers.pop_front();
                return answer;
            }
            if (buttons == MessageButtons::Ok)
                return MessageAnswer::Ok;
            return buttons == MessageButtons::OkCancel ? MessageAnswer::Cancel : MessageAnswer::No;
        });
    }
    ~MessageRecorder() { SetMessageHandler(std::move(previous)); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<Shown> All() const {
        std::lock_guard guard(lock);
        return shown;
    }
    std::vector<std::string> Texts() const {
        std::lock_guard guard(lock);
        std::vector<std::string> texts;
        for (const auto& s : shown)
            texts.push_back(s.text);
        return texts;
    }
    size_t Count() const {
        std::lock_guard guard(lock);
        return shown.size();
    }

private:
    mutable std::mutex lock; // guards shown and answers
    std::vector<Shown> shown;
    std::deque<MessageAnswer> answers;
    MessageHandler previous;
};
