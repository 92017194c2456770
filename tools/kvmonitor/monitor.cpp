/*
 * Ties a status window, an optional tray icon, a message window and a driver watch into one
 * monitor. Status comes from readDriverStatus as a DriverStatus, and showStatus pushes it to the
 * window's two labels and the tray tooltip. Messages from the driver reach onMessage: the touch
 * sound plays a click, and settings changed calls reread, which refreshes the status and gives the
 * message window's handle to the driver again. Without a tray, a timer retries every two seconds
 * until one appears.
 */
#include "tools/kvmonitor/monitor.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "common/control_codes.h"
#include "common/messages.h"
#include "platform/sound/event_sound.h"
#include "tools/winapp/app_icon.h"
#include "tools/winapp/driver_request.h"

namespace kv::monitor {

namespace {
// How often a monitor without a tray looks for one.
constexpr int kTrayLookMs = 2000;
}  // namespace

// Builds exactly two lines, which StatusWindow::showStatus splits on the newline; for example
// loaded with chip "3509" gives "Driver: loaded\nController: 3509", and an empty chip gives "not
// found".
QString DriverStatus::text() const {
    return QCoreApplication::translate("kvmonitor", "Driver: %1\nController: %2")
        .arg(loaded ? QCoreApplication::translate("kvmonitor", "loaded")
                    : QCoreApplication::translate("kvmonitor", "not loaded"),
             chip.isEmpty() ? QCoreApplication::translate("kvmonitor", "not found") : chip);
}

DriverStatus readDriverStatus() {
    const winapp::DriverState s = winapp::readDriverState();
    return DriverStatus{s.loaded, s.chip};
}

// The object names szDriver and szController let findChild locate the two labels by name.
StatusWindow::StatusWindow() {
    setWindowTitle(QString::fromLatin1(kMonitorCaption));
    setObjectName(QString::fromLatin1(kMonitorClass));
    driver_ = new QLabel(this);
    driver_->setObjectName(QStringLiteral("szDriver"));
    controller_ = new QLabel(this);
    controller_->setObjectName(QStringLiteral("szController"));
    auto* open = new QPushButton(tr("Open control panel"), this);
    open->setObjectName(QStringLiteral("btnOpen"));
    auto* quitButton = new QPushButton(tr("Quit"), this);
    quitButton->setObjectName(QStringLiteral("btnQuit"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open);
    buttons->addWidget(quitButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(driver_);
    layout->addWidget(controller_);
    layout->addLayout(buttons);
    connect(open, &QPushButton::clicked, this, &StatusWindow::openControlPanel);
    connect(quitButton, &QPushButton::clicked, this, &StatusWindow::quit);
}

// Emits closed after the base handling; main quits on it only when started with --window.
void StatusWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

void StatusWindow::showStatus(const DriverStatus& status) {
    // value() gives an empty string for a missing line, so a shorter text leaves a label blank
    // instead of failing.
    const QStringList lines = status.text().split(QLatin1Char('\n'));
    driver_->setText(lines.value(0));
    controller_->setText(lines.value(1));
}

Monitor::Monitor(bool withTray, winapp::SingleInstance* instance)
    : instance_(instance), window_(std::make_unique<StatusWindow>()) {
    sound::setProgramName("kvmonitor");
    connect(window_.get(), &StatusWindow::openControlPanel, this, [] { startControlPanel(); });
    connect(window_.get(), &StatusWindow::quit, this, &Monitor::quitRequested);

    // showTrayIcon runs before messages_ exists, which works because showStatus reads only window_
    // and tray_.
    if (withTray) {
        // A monitor started with the session may come before the panel that holds the tray.
        trayWait_.setInterval(kTrayLookMs);
        connect(&trayWait_, &QTimer::timeout, this, &Monitor::showTrayIcon);
        showTrayIcon();
    }

    messages_ = std::make_unique<winapp::MessageWindow>(kMonitorClass, kMonitorCaption);
    connect(messages_.get(), &winapp::MessageWindow::received, this,
            [this](uint32_t msg, uint32_t, int32_t) { onMessage(msg); });
    // Must follow the creation of messages_, since reread hands its hwnd to the driver.
    reread();
    connect(&driver_, &winapp::DriverWatch::changed, this, [this] { showStatus(); });
    // A driver loaded anew (a restart) knows no notify window.
    connect(&driver_, &winapp::DriverWatch::reloaded, this, [this] { giveWindow(messages_->hwnd()); });
}

void Monitor::showTrayIcon() {
    // Once the icon exists, later timer ticks return here and do nothing.
    if (tray_) return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Restarting the timer keeps the search going until a tray turns up; the next branch stops
        // it.
        trayWait_.start();
        return;
    }
    trayWait_.stop();
    // Owned here because setContextMenu does not take ownership of the menu.
    menu_ = std::make_unique<QMenu>();
    menu_->addAction(tr("Open control panel"), this, [] { startControlPanel(); });
    menu_->addAction(tr("Quit"), this, &Monitor::quitRequested);
    tray_ = new QSystemTrayIcon(winapp::korvalenIcon(), this);
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click shows the window; the context click opens the menu instead.
        if (reason == QSystemTrayIcon::Trigger) window_->show();
    });
    showStatus();
    tray_->show();
}

Monitor::~Monitor() {
    // The driver must not post to a window that is gone; a copy on another display may have given
    // its window since, and that one stands.
    if (!instance_ || instance_->lastCopy()) giveWindow(0);
}

void Monitor::giveWindow(win32::HWND hwnd) {
    winapp::setDriverWindow(CTL_SET_NOTIFY_WINDOW, hwnd);
}

bool Monitor::startControlPanel() {
    return QProcess::startDetached(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tapdesk")), {});
}

void Monitor::showStatus() {
    // Kept in status_ so status() returns the last reading without asking the driver again.
    status_ = readDriverStatus();
    window_->showStatus(status_);
    if (tray_) tray_->setToolTip(QString::fromLatin1(kMonitorCaption) + QLatin1Char('\n') + status_.text());
}

void Monitor::reread() {
    showStatus();
    // A driver loaded since the last time (a restart) knows no notify window.
    giveWindow(messages_->hwnd());
}

void Monitor::onMessage(uint32_t msg) {
    // Any message other than these two is ignored.
    if (msg == MSG_TOUCH_SOUND)
        sound::play(sound::EventSound::ButtonPressed);
    else if (msg == WM_SETTINGS_CHANGED)
        reread();
}

}  // namespace kv::monitor
