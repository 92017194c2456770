#pragma once
// The pointer of a wlroots compositor (sway, labwc, Hyprland, cage), moved and clicked through its
// virtual-pointer protocol: absolute positions over the whole desktop, or over one output when one
// is named. For Wayland desktops where the user may not open /dev/uinput.
#include <memory>
#include <string>

#include "platform/host/event_loop.h"
#include "platform/host/json_log.h"
#include "platform/host/pointer_translation.h"

namespace kv::kvd {

class WaylandPointer : public host::PointerOutput {
public:
    // Null (with why) when there is no Wayland session, its compositor does not offer the
    // virtual-pointer protocol, or it has no output called outputName (when one is named).
    static std::unique_ptr<WaylandPointer> create(const std::string& outputName, std::string& why);
    ~WaylandPointer() override;
    WaylandPointer(const WaylandPointer&) = delete;
    WaylandPointer& operator=(const WaylandPointer&) = delete;

    // The compositor's socket as $WAYLAND_DISPLAY names it ("wayland-1").
    const std::string& displayName() const { return displayName_; }

    // Puts the compositor's connection on the loop: its events are read as they come, a write the
    // socket could not take goes out when it can, and a compositor that goes away is one line on
    // stderr and in the log (the touches then go to the log only). The loop ends before this
    // pointer goes.
    void watchOn(host::EventLoop& loop, host::JsonLog& log);

    void move(uint16_t x, uint16_t y) override;
    void button(host::PointerButton button, bool down) override;
    void flush() override;

    struct Connection;  // the compositor's objects (wayland_pointer.cpp)

private:
    WaylandPointer(std::unique_ptr<Connection> connection, std::string displayName);
    void onReadable(uint32_t events);
    void writeOut();
    void lose(const std::string& why);
    std::unique_ptr<Connection> c_;
    std::string displayName_;
    host::EventLoop* loop_ = nullptr;
    host::JsonLog* log_ = nullptr;
    bool lost_ = false;
    bool waitingToWrite_ = false;
};

}  // namespace kv::kvd
