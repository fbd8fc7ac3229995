/*
 * Keeps one tray icon in step with the state held in icon_, tip_ and shown_. Requests go through
 * UpdateTrayIcon, which decides between adding, changing and removing, and hands that to
 * ShellNotify, where the QSystemTrayIcon is made on demand. Clicks come back through its activated
 * signal to OnTrayMessage, which opens a menu from LoadMenu or emits Command; carrying the command
 * out is left to whoever is connected. The id given at construction picks the menu, so a picture
 * shown later does not change it.
 */
#include "ui/CTrayIcon.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "resources/StringTable.h"
#include "settings/UserSettings.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"

namespace {

constexpr int kMenuCardPresent = 130;
constexpr int kMenuNoCard = 133;

// The limit counts bytes, not characters. With a three-byte character at bytes 126 to 128,
// text[127] is a continuation byte, so n steps back to the lead byte at 126 and the whole
// character is dropped.
std::string CutTip(const std::string& text) {
    if (text.size() <= CTrayIcon::kMaxTip)
        return text;
    // Never leave half a UTF-8 character at the end.
    std::size_t n = CTrayIcon::kMaxTip;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u)
        --n;
    return text.substr(0, n);
}

} // namespace

CTrayIcon::CTrayIcon(int id, QObject* parent) : QObject(parent), id_(id), tip_(CutTip(GetString(id))) {}

CTrayIcon::~CTrayIcon() {
    // During destruction this reaches the ShellNotify of this class, not an override in a derived
    // one.
    UpdateTrayIcon(nullptr, nullptr);
}

void CTrayIcon::AttachTrayWindow(QWidget* window, int message) {
    window_ = window;
    message_ = message;
}

bool CTrayIcon::ShowTrayIcon(int resourceId) {
    if (resourceId == 0)
        return UpdateTrayIcon(nullptr, nullptr);
    tip_ = CutTip(GetString(resourceId));
    const QIcon icon = LoadSkinIcon(resourceId);
    // A null icon is passed on as no icon, which removes the one shown; the new tip is stored all
    // the same.
    return UpdateTrayIcon(icon.isNull() ? nullptr : &icon, nullptr);
}

bool CTrayIcon::UpdateTrayIcon(const QIcon* icon, const char* tip) {
    ShellOp op;
    if (icon) {
        op = shown_ ? ShellOp::Modify : ShellOp::Add;
        icon_ = *icon;
    } else {
        // Removing what is not shown counts as success and returns before the tip is looked at.
        if (!shown_)
            return true;
        op = ShellOp::Delete;
    }
    if (tip)
        tip_ = CutTip(tip);
    const bool ok = ShellNotify(op, icon != nullptr, !tip_.empty());
    // A failed add or change is recorded as not shown, so the next call with an icon asks for Add
    // again.
    if (op == ShellOp::Delete || !ok) {
        shown_ = false;
        icon_ = QIcon();
    } else {
        shown_ = true;
    }
    return ok;
}

bool CTrayIcon::ShellNotify(ShellOp op, bool setIcon, bool setTip) {
    if (op == ShellOp::Delete) {
        delete tray_;
        tray_ = nullptr;
        return true;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    // An object left by an attempt that did not become visible is used again, so its signal is
    // connected only once.
    if (!tray_) {
        tray_ = new QSystemTrayIcon(this);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            case QSystemTrayIcon::Context: OnTrayMessage(id_, TrayMouse::ContextMenu); break;
            case QSystemTrayIcon::DoubleClick: OnTrayMessage(id_, TrayMouse::LeftDoubleClick); break;
            case QSystemTrayIcon::Trigger: OnTrayMessage(id_, TrayMouse::LeftButtonUp); break;
            default: OnTrayMessage(id_, TrayMouse::Other); break;
            }
        });
    }
    if (setIcon)
        tray_->setIcon(icon_);
    if (setTip)
        tray_->setToolTip(QString::fromStdString(tip_));
    tray_->show();
    return tray_->isVisible();
}

std::unique_ptr<QMenu> CTrayIcon::LoadMenu(int id) {
    if (id != kMenuCardPresent && id != kMenuNoCard)
        return nullptr;
    auto menu = std::make_unique<QMenu>(QStringLiteral("Menu"));
    StyleSkinMenu(menu.get());
    QAction* showHide = menu->addAction(QStringLiteral("Show/Hide"));
    showHide->setData(kCommandShowHide);
    QFont bold = menu->font();
    bold.setBold(true);
    showHide->setFont(bold);
    menu->setDefaultAction(showHide);
    menu->addAction(QStringLiteral("Settings"))->setData(kCommandSettings);
    menu->addAction(QString::fromStdString(UserSettings::Instance().GetWebsiteUrl()))->setData(kCommandWebsite);
    menu->addAction(QStringLiteral("Quit"))->setData(kCommandQuit);
    return menu;
}

bool CTrayIcon::OnTrayMessage(int id, TrayMouse message) {
    if (id != id_)
        return false;
    switch (message) {
    case TrayMouse::RightButtonUp:
    case TrayMouse::ContextMenu: {
        std::unique_ptr<QMenu> menu = LoadMenu(id_);
        if (!menu)
            return false;
        connect(menu.get(), &QMenu::triggered, this, [this](QAction* action) {
            emit Command(action->data().toInt());
        });
        // popup() returns at once, so the menu must outlive this call in menu_; the assignment
        // also destroys the menu opened before.
        menu_ = std::move(menu);
        if (window_) {
            window_->raise();
            window_->activateWindow();
        }
        menu_->popup(QCursor::pos());
        return true;
    }
    case TrayMouse::LeftDoubleClick:
        emit Command(kCommandShowHide);
        return true;
    default: return false;
    }
}
