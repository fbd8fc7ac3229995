/*
 * Shows a modal notice or question with one or two picture buttons and lets code on other threads
 * ask for it. The constructor turns the box type into pictures, a layout and two result codes;
 * clicks and keys end the box through done() with one of those codes. InstallSkinMessageBox
 * registers a handler that runs the box on the application's thread and translates its code into a
 * MessageAnswer. The parent window sits behind a lock and is read afresh for each box.
 */
#include "ui/CSkinMessageBox.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QThread>

#include <mutex>

#include "base/MessageRoutine.h"
#include "resources/StringTable.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

// boxType goes to the base because the member type is not yet set when the base is built.
CSkinMessageBox::CSkinMessageBox(QWidget* parent, int boxType, const QString& text)
    : CSkinDialog(boxType == kOk ? SkinId::MessageBoxOneButton : SkinId::MessageBoxTwoButtons, parent),
      type(boxType), twoButtons(boxType != kOk) {
    setWindowTitle(QString::fromStdString(GetString(StringId::AppTitle)));
    // The buttons hold the focus; keys they leave reach the box all the same.
    setFocusPolicy(Qt::NoFocus);
    if (type == kOk) {
        first = new CSkinButton(SkinId::OkNormal, SkinId::OkHover, SkinId::OkPressed, this);
        // Both codes are Ok here, so Esc, which ends with secondResult, needs no case of its own.
        firstResult = secondResult = SkinResult::Ok;
    } else if (type == kOkCancel) {
        // The yes/no pictures would mislabel an OK/cancel question.
        first = new CSkinButton(SkinId::OkNormal, SkinId::OkHover, SkinId::OkPressed, this);
        firstResult = SkinResult::Ok;
        secondResult = SkinResult::Cancel;
    } else {
        first = new CSkinButton(SkinId::YesNormal, SkinId::YesHover, SkinId::YesPressed, this);
        firstResult = type == kYesNo ? SkinResult::Yes : SkinResult::Retry;
        secondResult = type == kYesNo ? SkinResult::No : SkinResult::Cancel;
    }
    // The second button is made even for a one-button box, where it is hidden further down, so
    // SecondButton() does not return null.
    if (type == kOkCancel)
        second = new CSkinButton(SkinId::DialogCancelNormal, SkinId::DialogCancelHover, SkinId::DialogCancelPressed,
                                 this);
    else
        second = new CSkinButton(SkinId::NoNormal, SkinId::NoHover, SkinId::NoPressed, this);
    first->SetControlId(kFirstButtonId);
    first->setObjectName(QString::number(kFirstButtonId));
    second->SetControlId(kSecondButtonId);
    second->setObjectName(QString::number(kSecondButtonId));
    connect(first, &CSkinButton::Clicked, this, [this] { done(firstResult); });
    connect(second, &CSkinButton::Clicked, this, [this] { done(secondResult); });

    textField = new QLabel(this);
    textField->setObjectName(QString::number(kTextId));
    textField->setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // With the label's automatic format, a message that looks like markup would be rendered as
    // rich text.
    textField->setTextFormat(Qt::PlainText);
    textField->setWordWrap(true);
    textField->setAlignment(Qt::AlignCenter);
    textField->setGeometry(21, 55, 276, 60);
    StyleSkinText(textField);
    // The text lets presses through, so the box moves by dragging anywhere on it.
    textField->setAttribute(Qt::WA_TransparentForMouseEvents);
    ApplySkinFont(this);

    first->SetKeyboardFocusable(true);
    second->SetKeyboardFocusable(twoButtons);
    if (twoButtons) {
        first->move(57, 125);
        second->move(158, 125);
        // Enter at once answers No or Cancel, as it never answered Yes before a button was chosen.
        second->setFocus(Qt::OtherFocusReason);
    } else {
        first->move(107, 125);
        second->hide();
        first->setFocus(Qt::OtherFocusReason);
    }
}

void CSkinMessageBox::keyPressEvent(QKeyEvent* event) {
    // The focused button takes Enter and Space itself; this sees them only without one.
    if (event->key() == Qt::Key_Escape) {
        done(secondResult);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Focus on anything but the first button, or nowhere, counts as the second answer.
        done(focusWidget() == first ? firstResult : secondResult);
        return;
    }
    // Other keys end here and do not reach QDialog's own key handling.
    event->accept();
}

void CSkinMessageBox::closeEvent(QCloseEvent* event) {
    event->ignore();
}

namespace {
std::mutex parentLock; // guards messageParent
// QPointer clears itself when the window is destroyed; a later box is then built without a parent.
QPointer<QWidget> messageParent;

// Cancel and Retry both fall to the default; ToType picks no type that ends with Retry.
MessageAnswer ToAnswer(int result) {
    switch (result) {
    case SkinResult::Ok:
        return MessageAnswer::Ok;
    case SkinResult::Yes:
        return MessageAnswer::Yes;
    case SkinResult::No:
        return MessageAnswer::No;
    default:
        return MessageAnswer::Cancel;
    }
}

int ToType(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::OkCancel:
        return CSkinMessageBox::kOkCancel;
    case MessageButtons::YesNo:
        return CSkinMessageBox::kYesNo;
    case MessageButtons::Ok:
        break;
    }
    return CSkinMessageBox::kOk;
}
} // namespace

void SetSkinMessageBoxParent(QWidget* mainWindow) {
    std::lock_guard lock(parentLock);
    messageParent = mainWindow;
}

void InstallSkinMessageBox(QWidget* mainWindow) {
    SetSkinMessageBoxParent(mainWindow);
    SetMessageHandler([](const std::string& text, MessageButtons buttons) {
        const int type = ToType(buttons);
        const QString shown = QString::fromStdString(text);
        auto run = [type, shown]() -> int {
            QWidget* parent;
            {
                // The lock covers just the copy. DoModal runs an event loop, and a call to
                // SetSkinMessageBoxParent from within it would deadlock on a lock still held.
                std::lock_guard lock(parentLock);
                parent = messageParent.data();
            }
            CSkinMessageBox box(parent, type, shown);
            return box.DoModal();
        };
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return type == CSkinMessageBox::kOk ? MessageAnswer::Ok : ToAnswer(SkinResult::Cancel);
        int result = SkinResult::Cancel;
        // A blocking queued call to the caller's own thread would deadlock, so the GUI thread runs
        // the box directly.
        if (QThread::currentThread() == app->thread()) {
            result = run();
        } else {
            // The worker waits while the GUI thread shows the box. The answer comes back through
            // an atomic: Qt's own wake-up is invisible to ThreadSanitizer, this hand-over is not.
            std::atomic<int> answer{SkinResult::Cancel};
            // Capturing answer by reference works because this call does not return before the
            // lambda has run.
            QMetaObject::invokeMethod(
                app, [&answer, run] { answer.store(run(), std::memory_order_release); }, Qt::BlockingQueuedConnection);
            result = answer.load(std::memory_order_acquire);
        }
        return ToAnswer(result);
    });
}
