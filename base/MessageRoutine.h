#pragma once
// The one routine through which the whole program shows a message box. The rooms below the
// windows call only this; the handler is the sink behind it: the skinned message box installs
// itself as the handler, tests install a scripted responder. Callable from any thread: the
// handler is responsible for reaching the GUI thread.

#include <functional>
#include <string>
#include <string_view>

enum class MessageButtons { Ok, OkCancel, YesNo };

// Answers as the message box's buttons give them. Enter on a Yes/No box answers Ok.
enum class MessageAnswer { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

using MessageHandler = std::function<MessageAnswer(const std::string& text, MessageButtons buttons)>;

// Shows `text` and waits for the answer. Without a handler the text goes to stderr and the
// answer is Ok for an OK box and Cancel/No otherwise (never a silent Yes).
MessageAnswer ShowMessage(std::string_view text, MessageButtons buttons = MessageButtons::Ok);

// Installs a handler (an empty function removes it) and returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);
