#pragma once
// Window messages between programs of the emulated PC. A window that wants to be found registers
// its class and caption under run/windows/ in the machine root; other programs look it up by class
// and caption and post or send it messages, which the owner handles in its own event loop.
//
// Each registration is a Unix datagram socket run/windows/HHHHHHHH.sock (the window handle in hex)
// and a small file HHHHHHHH.win with the owner's pid, class and caption. An entry whose owner has
// gone (its socket no longer answers) is ignored and swept away by the next registration.
// Only processes of the same user can deliver a message: the owner checks each sender's
// credentials, and run/ is readable by its owner only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kv::win32 {

using HWND = uint32_t;  // 0 = no window
using WPARAM = uint32_t;
using LPARAM = int32_t;

// Class names are compared without regard to letter case, captions exactly; a null className or
// caption matches any. The most recently registered live window wins. 0 when none.
HWND FindWindowA(const char* className, const char* caption);
// True while the window's owner is alive and its registration answers.
bool IsWindow(HWND hwnd);
// Queues the message for the window's owner without waiting; false when the window does not exist
// any more or its queue is full (an owner that stopped reading): the message is then lost.
bool PostMessageA(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
// PostMessageA, saying why a message was not posted.
enum class PostResult { Posted, QueueFull, NoWindow };
PostResult postMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
// Delivers the message and waits until the owner has handled it, at most the send time limit.
// Returns the handler's result; 0 when the window does not exist or the time ran out.
// A window of the calling thread is handled at once, as Windows does.
int32_t SendMessageA(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
// The time limit of SendMessageA, 5000 ms unless changed (tests).
void setSendMessageTimeout(int milliseconds);

// A window registration owned by this process. Messages arrive through handler, called from
// whoever pumps it: poll() by hand, or a Qt socket notifier on fd() (see the panel).
// The handler may destroy the registration; poll() then returns at once.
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

// Registers a window; throws SystemError when it cannot (no machine root, name with a
// line break). The registration ends with the object.
std::unique_ptr<RegisteredWindow> registerWindow(const std::string& className, const std::string& caption,
                                                 RegisteredWindow::Handler handler);

}  // namespace kv::win32
