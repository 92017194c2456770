#pragma once
// The monitor: a tray icon (a small status window where there is no tray) that shows whether the
// touch driver is loaded and the controller found, plays a click when the driver asks for the
// touch sound, and re-reads the settings when the control panel applied them.
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "common/control_codes.h"
#include "tools/winapp/driver_request.h"
#include "tools/winapp/driver_watch.h"
#include "tools/winapp/message_window.h"
#include "tools/winapp/single_instance.h"

class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace kv::monitor {

// What the settings store says about the driver and the controller.
struct DriverStatus {
    bool loaded = false;  // "Vxd Init" is "Success"
    QString chip;         // "ChipType", empty when none was found
    QString text() const;
};
DriverStatus readDriverStatus();

// The status window: the same lines as the tray icon's tip, and the menu's two commands.
class StatusWindow : public QWidget {
    Q_OBJECT
public:
    StatusWindow();
    void showStatus(const DriverStatus& status);

signals:
    void openControlPanel();
    void quit();
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* driver_ = nullptr;
    QLabel* controller_ = nullptr;
};

class Monitor : public QObject {
    Q_OBJECT
public:
    // Registers "TMonitorForm" / "Korvalen Monitor" with the driver (code 11); with withTray, a
    // tray icon as soon as the desktop has a tray (looked for again until one appears).
    // instance: the program's one running copy, asked at the end whether the window is still the
    // driver's; none: it is.
    explicit Monitor(bool withTray, winapp::SingleInstance* instance = nullptr);
    ~Monitor() override;
    Q_DISABLE_COPY_MOVE(Monitor)

    StatusWindow& statusWindow() { return *window_; }
    const DriverStatus& status() const { return status_; }
    bool hasTrayIcon() const { return tray_ != nullptr; }

    // Starts tapdesk from the folder of this program, without a shell.
    static bool startControlPanel();

signals:
    void quitRequested();

private:
    void reread();
    void showStatus();
    void onMessage(uint32_t msg);
    void showTrayIcon();

    std::unique_ptr<winapp::MessageWindow> messages_;
    void giveWindow(win32::HWND hwnd);

    winapp::SingleInstance* instance_ = nullptr;
    std::unique_ptr<StatusWindow> window_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer trayWait_;
    winapp::DriverWatch driver_;
    DriverStatus status_;
};

}  // namespace kv::monitor
