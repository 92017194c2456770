#pragma once
// The pointer of a wlroots compositor (sway, labwc, Hyprland, cage), moved and clicked through its
// virtual-pointer protocol: absolute positions over the whole desktop, or over one output when one
// is named. For Wayland desktops where the user may not open /dev/uinput.
#include <memory>
#include <string>

#include "common/expected.h"
#include "platform/host/event_loop.h"
#include "platform/host/json_log.h"
#include "platform/host/pointer_translation.h"
#include "tools/kvd/pointer_backend_output.h"

namespace kv::kvd {

class WaylandPointer : public PointerBackendOutput {
public:
    // Why not, when there is no Wayland session, its compositor does not offer the
    // virtual-pointer protocol, or it has no output called outputName (when one is named); also
    // when the compositor cannot be reached, unless waitForCompositor (then connected() is false
    // and the loop looks for it twice a second). The first connection is waited for a second at most.
    static Expected<std::unique_ptr<WaylandPointer>> create(const std::string& outputName,
                                                            bool waitForCompositor);
    ~WaylandPointer() override;
    WaylandPointer(const WaylandPointer&) = delete;
    WaylandPointer& operator=(const WaylandPointer&) = delete;

    // The compositor's socket as $WAYLAND_DISPLAY names it ("wayland-1").
    const std::string& displayName() const { return displayName_; }
    bool connected() const { return c_ != nullptr; }
    // Why the first connection was not made (when not connected()).
    const std::string& waitingReason() const { return waitingReason_; }

    // Puts the compositor's connection on the loop: its events are read as they come, a write the
    // socket could not take goes out when it can, and a compositor that goes away (or a connection
    // it ends with a protocol error) is one line on stderr and in the log; the touches then go to the
    // log only, and a new connection is made twice a second until the compositor (the same socket)
    // answers again: that too is one line. Nothing here waits for the compositor.
    void joinLoop(host::EventLoop& loop, host::JsonLog& log) override;
    // Lets go of the loop (before it goes).
    void leaveLoop() override;

    void move(uint16_t x, uint16_t y) override;
    void button(host::PointerButton button, bool down) override;
    void flush() override;

    struct Connection;  // the compositor's objects (wayland_pointer.cpp)
    enum class Result { Pending, Ready, Unreachable, Unusable };

private:
    WaylandPointer(std::string displayName, std::string outputName);
    void watchConnection(uint32_t events);
    void onReadable(uint32_t events);
    void writeOut();
    void lose(const std::string& why);
    void retry();
    void retryLater();
    void onNextReadable();
    void waiting(const std::string& why);

    std::unique_ptr<Connection> c_;     // the one in use; null while there is none
    std::unique_ptr<Connection> next_;  // being made
    std::string displayName_, outputName_;
    std::string waitingReason_, lastWhy_;
    host::EventLoop* loop_ = nullptr;
    host::EventLoop::TimerId retryTimer_ = 0;
    host::JsonLog* log_ = nullptr;
    bool waitingToWrite_ = false;
    bool everReady_ = true;  // false while the first connection is still to come
};

}  // namespace kv::kvd
