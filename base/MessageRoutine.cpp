/*
 * Passes messages to the installed handler, or to stderr with a cautious default answer when there
 * is none.
 */
#include "base/MessageRoutine.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex handlerLock; // guards handler
MessageHandler handler;
} // namespace

MessageHandler SetMessageHandler(MessageHandler next) {
    std::lock_guard lock(handlerLock);
    std::swap(handler, next);
    return next;
}

MessageAnswer ShowMessage(std::string_view text, MessageButtons buttons) {
    MessageHandler current;
    {
        // The handler is copied under the lock and called without it, so it may itself call
        // ShowMessage or SetMessageHandler without deadlock. A handler just replaced can therefore
        // still be running.
        std::lock_guard lock(handlerLock);
        current = handler;
    }
    std::string owned(text);
    if (current)
        return current(owned, buttons);
    std::fprintf(stderr, "%s\n", owned.c_str());
    switch (buttons) {
    case MessageButtons::Ok:
        return MessageAnswer::Ok;
    case MessageButtons::OkCancel:
        return MessageAnswer::Cancel;
    case MessageButtons::YesNo:
        break;
    }
    return MessageAnswer::No;
}
