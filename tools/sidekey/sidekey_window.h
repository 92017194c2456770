#pragma once
// The right-click button: a small tool window on top of the others with one button. Pressing it
// asks the driver for a one-shot right click (the next touch presses the right button) and shows
// it armed until the driver reports the click used. It never takes the focus, so the window the
// user is about to touch keeps it.
#include <QWidget>
#include <memory>

#include "common/control_codes.h"
#include "tools/winapp/driver_request.h"
#include "tools/winapp/driver_watch.h"
#include "tools/winapp/message_window.h"
#include "tools/winapp/single_instance.h"

class QPushButton;

namespace kv::sidekey {

class SideKeyWindow : public QWidget {
    Q_OBJECT
public:
    // Registers the window "TSimForm" / "Right Click Button" with the driver (code 8). instance:
    // the program's one running copy, asked at the end whether the window is still the driver's;
    // none: it is.
    explicit SideKeyWindow(winapp::SingleInstance* instance = nullptr);
    ~SideKeyWindow() override;
    Q_DISABLE_COPY_MOVE(SideKeyWindow)

    bool armed() const { return armed_; }
    QPushButton* button() const { return button_; }
    win32::HWND hwnd() const { return messages_->hwnd(); }

signals:
    // The control panel asked the program to end.
    void stopRequested();
    // The user closed the window.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void arm();
    void onMessage(uint32_t msg);
    void showState(bool armed);

    std::unique_ptr<winapp::MessageWindow> messages_;
    winapp::SingleInstance* instance_ = nullptr;
    winapp::DriverWatch driver_;
    QPushButton* button_ = nullptr;
    bool armed_ = false;
};

}  // namespace kv::sidekey
