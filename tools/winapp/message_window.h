#pragma once
// A program's registered window (class and caption) whose messages arrive as a Qt signal on the
// program's event loop.
#include <QObject>
#include <memory>
#include <string>

#include "platform/winmsg/window_messages.h"

class QSocketNotifier;

namespace kv::winapp {

class MessageWindow : public QObject {
    Q_OBJECT
public:
    // Throws std::runtime_error when the window cannot be registered.
    MessageWindow(const std::string& className, const std::string& caption, QObject* parent = nullptr);
    ~MessageWindow() override;
    Q_DISABLE_COPY_MOVE(MessageWindow)
    win32::HWND hwnd() const;

signals:
    void received(uint32_t msg, uint32_t wParam, int32_t lParam);

private:
    std::unique_ptr<win32::RegisteredWindow> window_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kv::winapp
