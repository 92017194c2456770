#pragma once
// Window messages between programs of the emulated PC. A window that wants to be found registers
// its class and caption under run/ in the machine root; other programs look it up by class and
// caption and post or send it messages, which the owner handles in its own event loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kv::win32 {

using HWND = uint32_t;  // 0 = no window
using WPARAM = uint32_t;
using LPARAM = int32_t;

HWND FindWindowA(const char* className, const char* caption);
// Queues the message for the window's owner; false when the window does not exist any more.
bool PostMessageA(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
// Delivers the message and waits until the owner has handled it (with a time limit).
int32_t SendMessageA(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

// A window registration owned by this process. Messages arrive through handler, called from
// whoever pumps it: poll() by hand, or a Qt socket notifier (see the panel).
class RegisteredWindow {
public:
    using Handler = std::function<void(uint32_t msg, WPARAM wParam, LPARAM lParam)>;
    virtual ~RegisteredWindow() = default;
    virtual HWND hwnd() const = 0;
    // The descriptor that becomes readable when a message waits.
    virtual int fd() const = 0;
    // Handles every waiting message; returns how many.
    virtual int poll() = 0;
};

std::unique_ptr<RegisteredWindow> registerWindow(const std::string& className, const std::string& caption,
                                                 RegisteredWindow::Handler handler);

}  // namespace kv::win32
