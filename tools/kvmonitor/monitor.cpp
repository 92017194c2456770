#include "tools/kvmonitor/monitor.h"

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
#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "platform/sound/event_sound.h"
#include "tools/winapp/driver_request.h"

namespace kv::monitor {

namespace {

// A registry text without the terminating zero the driver writes.
QString text(registry::RegistryStore& store, const char* name) {
    auto v = store.query(registry::Hive::LocalMachine, reg::kKorvalenKey, name);
    if (!v) return {};
    std::string s(v->data.begin(), v->data.end());
    if (auto zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
    return QString::fromStdString(s);
}

}  // namespace

QString DriverStatus::text() const {
    return QCoreApplication::translate("kvmonitor", "Driver: %1\nController: %2")
        .arg(loaded ? QCoreApplication::translate("kvmonitor", "loaded")
                    : QCoreApplication::translate("kvmonitor", "not loaded"),
             chip.isEmpty() ? QCoreApplication::translate("kvmonitor", "not found") : chip);
}

DriverStatus readDriverStatus() {
    DriverStatus status;
    try {
        registry::RegistryStore store(machine::registryFile());
        status.loaded = text(store, reg::kVxdInit) == QLatin1String(reg::kInitSuccess);
        if (status.loaded) status.chip = text(store, reg::kChipType);
    } catch (const std::exception&) {
        // No store yet: nothing is installed, so nothing is loaded.
    }
    return status;
}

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

void StatusWindow::showStatus(const DriverStatus& status) {
    const QStringList lines = status.text().split(QLatin1Char('\n'));
    driver_->setText(lines.value(0));
    controller_->setText(lines.value(1));
}

Monitor::Monitor(bool withTray) : window_(std::make_unique<StatusWindow>()) {
    sound::setProgramName("kvmonitor");
    connect(window_.get(), &StatusWindow::openControlPanel, this, [] { startControlPanel(); });
    connect(window_.get(), &StatusWindow::quit, this, &Monitor::quitRequested);

    if (withTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        menu_ = std::make_unique<QMenu>();
        menu_->addAction(tr("Open control panel"), this, [] { startControlPanel(); });
        menu_->addAction(tr("Quit"), this, &Monitor::quitRequested);
        tray_ = new QSystemTrayIcon(QIcon::fromTheme(QStringLiteral("korvalen-tapdesk"),
                                                     QIcon::fromTheme(QStringLiteral("input-tablet"))),
                                    this);
        tray_->setContextMenu(menu_.get());
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) window_->show();
        });
        tray_->show();
    }

    messages_ = std::make_unique<winapp::MessageWindow>(kMonitorClass, kMonitorCaption);
    connect(messages_.get(), &winapp::MessageWindow::received, this,
            [this](uint32_t msg, uint32_t, int32_t) { onMessage(msg); });
    reread();
}

Monitor::~Monitor() {
    registration_.set(0);
}

bool Monitor::startControlPanel() {
    return QProcess::startDetached(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tapdesk")), {});
}

void Monitor::reread() {
    status_ = readDriverStatus();
    window_->showStatus(status_);
    if (tray_) tray_->setToolTip(QString::fromLatin1(kMonitorCaption) + QLatin1Char('\n') + status_.text());
    // A driver loaded since the last time (a restart) knows no notify window.
    registration_.set(messages_->hwnd());
}

void Monitor::onMessage(uint32_t msg) {
    if (msg == MSG_TOUCH_SOUND)
        sound::play(sound::EventSound::ButtonPressed);
    else if (msg == WM_SETTINGS_CHANGED)
        reread();
}

}  // namespace kv::monitor
