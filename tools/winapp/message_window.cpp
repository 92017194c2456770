/*
 * Registers a window and watches its descriptor on the Qt event loop: when it is readable, poll()
 * runs the window's callback, which emits each message as received().
 */
#include "tools/winapp/message_window.h"

#include <QSocketNotifier>

namespace kv::winapp {

MessageWindow::MessageWindow(const std::string& className, const std::string& caption, QObject* parent)
    : QObject(parent) {
    window_ = win32::registerWindow(
        className, caption,
        [this](uint32_t msg, uint32_t wParam, int32_t lParam) { emit received(msg, wParam, lParam); });
    notifier_ = new QSocketNotifier(window_->fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        if (window_) window_->poll();
    });
}

MessageWindow::~MessageWindow() {
    // The notifier goes before the window it watches, so nothing watches that descriptor once the
    // window is gone.
    delete notifier_;
    window_.reset();
}

win32::HWND MessageWindow::hwnd() const {
    return window_->hwnd();
}

}  // namespace kv::winapp
