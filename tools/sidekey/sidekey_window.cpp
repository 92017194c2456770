#include "tools/sidekey/sidekey_window.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/control_codes.h"
#include "common/messages.h"
#include "tools/winapp/driver_request.h"

namespace kv::sidekey {

namespace {
bool giveWindow(win32::HWND hwnd) {
    return winapp::setDriverWindow(CTL_SET_RIGHT_CLICK_WINDOW, hwnd);
}
}  // namespace

SideKeyWindow::SideKeyWindow(winapp::SingleInstance* instance)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      instance_(instance) {
    setWindowTitle(QString::fromLatin1(kSideKeyCaption));
    setObjectName(QString::fromLatin1(kSideKeyClass));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Never active (it takes no focus), so Qt's rule of tips for the active window only would
    // hide the button's explanation for good.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFocusPolicy(Qt::NoFocus);

    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("btnRightClick"));
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setCheckable(true);
    button_->setMinimumSize(120, 48);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(button_);
    showState(false);
    connect(button_, &QPushButton::clicked, this, &SideKeyWindow::arm);

    messages_ = std::make_unique<winapp::MessageWindow>(kSideKeyClass, kSideKeyCaption);
    connect(messages_.get(), &winapp::MessageWindow::received, this,
            [this](uint32_t msg, uint32_t, int32_t) { onMessage(msg); });
    giveWindow(messages_->hwnd());

    // A driver that went (a restart) took its one-shot right click with it; the one loaded after
    // knows no window.
    connect(&driver_, &winapp::DriverWatch::changed, this, [this](const winapp::DriverState& s) {
        if (!s.loaded && armed_) showState(false);
    });
    connect(&driver_, &winapp::DriverWatch::reloaded, this, [this] {
        if (armed_) showState(false);
        giveWindow(messages_->hwnd());
    });
}

void SideKeyWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

SideKeyWindow::~SideKeyWindow() {
    // The driver must not post to a window that is gone (and a later one may get its handle); a
    // copy on another display may have given its window since, and that one stands.
    if (!instance_ || instance_->lastCopy()) giveWindow(0);
}

void SideKeyWindow::arm() {
    // The window is given again with each arming: a driver loaded since the start knows none.
    const bool ok = giveWindow(messages_->hwnd()) && winapp::sendDriverRequest(CTL_RIGHT_CLICK_ONCE);
    showState(ok);
    if (!ok) button_->setToolTip(tr("The touch driver is not running"));
}

void SideKeyWindow::onMessage(uint32_t msg) {
    if (msg == MSG_RIGHT_CLICK_DONE)
        showState(false);
    else if (msg == WM_SIDEKEY_STOP)
        emit stopRequested();
}

void SideKeyWindow::showState(bool armed) {
    armed_ = armed;
    button_->setChecked(armed);
    button_->setText(armed ? tr("Right click armed") : tr("Right Click"));
    button_->setToolTip(armed ? tr("The next touch is a right click")
                              : tr("Make the next touch a right click"));
}

}  // namespace kv::sidekey
