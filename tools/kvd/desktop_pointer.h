#pragma once
// Which desktop pointer kvd's touches move: a uinput device (an absolute pointer, or a
// touchscreen), a wlroots compositor's virtual pointer, the X server's pointer, or none (the log
// only). Chosen by --pointer, or by what the machine offers.
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/event_loop.h"
#include "platform/host/json_log.h"
#include "platform/host/pointer_translation.h"
#include "tools/kvd/pointer_backend_output.h"
#include "tools/kvd/x11_pointer_thread.h"

namespace kv::kvd {

enum class PointerBackend { Default, Uinput, Touchscreen, Wayland, X11, None };

// "uinput", "touchscreen", "wayland", "x11", "none"; false for any other text.
bool parsePointerBackend(std::string_view text, PointerBackend& backend);

// The default: uinput when /dev/uinput can be opened for writing, else wayland when
// $WAYLAND_DISPLAY is set (taken only when its compositor offers the virtual pointer), else x11
// when $DISPLAY is set, else none.
PointerBackend defaultPointerBackend();

class WaylandPointer;

class DesktopPointer {
public:
    // Opens the back end (outputName: the output for x11 and wayland, else empty). A back end that cannot be
    // opened is said in one line on stderr and in the log; the touches then go to the log only.
    DesktopPointer(PointerBackend backend, const std::string& outputName, host::JsonLog& log);
    ~DesktopPointer();
    DesktopPointer(const DesktopPointer&) = delete;
    DesktopPointer& operator=(const DesktopPointer&) = delete;
    // What HostPlatform delivers to; null when there is no desktop pointer.
    host::PointerSink* sink() { return sink_.get(); }
    // Lets go of the loop when it goes.
    class Attachment {
    public:
        explicit Attachment(DesktopPointer& pointer) : pointer_(pointer) {}
        ~Attachment() { pointer_.detach(); }
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

    private:
        DesktopPointer& pointer_;
    };
    // Says on the loop what the X pointer's thread reports (the display's RandR changes, its loss
    // and its return, deliveries it could not take), or puts the Wayland compositor's connection
    // on it, until the attachment goes (before the loop).
    [[nodiscard]] Attachment attach(host::EventLoop& loop);

private:
    void takeWayland(std::unique_ptr<WaylandPointer> wayland, const std::string& outputName);
    void detach();
    void onX11Report(const X11PointerThread::Report& r);

    host::JsonLog& log_;
    host::EventLoop* loop_ = nullptr;
    X11PointerThread* x11_ = nullptr;  // output_, when it is the X pointer: its reports are said here
    bool x11Opened_ = false;           // the display was open once: its return is "reconnected"
    std::unique_ptr<PointerBackendOutput> output_;
    std::unique_ptr<host::TranslatingPointer> sink_;
};

}  // namespace kv::kvd
