#pragma once
// The program's icon in the desktop's notification area: its picture and tip follow the card
// state, its menu shows or hides the main window, opens the settings and the service's web site,
// and ends the program.
// On a desktop without a notification area every call still answers and nothing is shown.

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;
class QWidget;

// Mouse events on the icon, as the main window hands them on.
enum class TrayMouse { LeftButtonUp, LeftDoubleClick, RightButtonUp, ContextMenu, Other };

class CTrayIcon : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxTip = 127;
    static constexpr int kCommandShowHide = 32777;
    static constexpr int kCommandSettings = 32774;
    static constexpr int kCommandWebsite = 32775;
    static constexpr int kCommandQuit = 32776;

    // `id` is the icon's id, the id of its menu and of the string loaded as the first tip.
    explicit CTrayIcon(int id, QObject* parent = nullptr);
    ~CTrayIcon() override;

    // The window that is brought forward for the menu and receives the commands; the message
    // number is kept for the window's own use.
    void AttachTrayWindow(QWidget* window, int message);
    // Loads string and icon `resourceId` (tip cut to 127 characters) and shows them; 0 removes
    // the icon.
    bool ShowTrayIcon(int resourceId);
    // Adds, changes or (with no icon) removes the icon. A null tip keeps the stored one.
    bool UpdateTrayIcon(const QIcon* icon, const char* tip);
    // Handles the icon's mouse events: the menu on right click, Show/Hide on double-click.
    virtual bool OnTrayMessage(int id, TrayMouse message);

    const std::string& Tip() const { return tip_; }
    bool IsIconShown() const { return shown_; }
    // The popup menu last opened (for the window that owns it and for tests), or none.
    QMenu* Menu() const { return menu_.get(); }

signals:
    // A menu command chosen on the icon (32777 Show/Hide, 32774 Settings, 32775 web site, 32776 Quit).
    void Command(int commandId);

protected:
    enum class ShellOp { Add, Modify, Delete };
    // Makes the notification area show, change or drop the icon; false when it cannot.
    virtual bool ShellNotify(ShellOp op, bool setIcon, bool setTip);
    // Builds menu `id` ("Show/Hide" bold as the default, "Settings", the web-site address, "Quit"); none
    // for a menu the program does not have.
    virtual std::unique_ptr<QMenu> LoadMenu(int id);

private:
    int id_;
    int message_ = 0;
    QPointer<QWidget> window_;
    QIcon icon_;
    bool shown_ = false;
    std::string tip_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> menu_;
};
