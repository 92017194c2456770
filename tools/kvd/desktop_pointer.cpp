#include "tools/kvd/desktop_pointer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/kvd/uinput_pointer.h"
#include "tools/kvd/wayland_pointer.h"
#include "tools/kvd/x11_pointer.h"

namespace kv::kvd {

namespace {
constexpr const char* kUinputPath = "/dev/uinput";

void noPointer(host::JsonLog& log, const std::string& why) {
    std::fprintf(stderr, "kvd: warning: no desktop pointer (%s); touches go to the log only\n", why.c_str());
    log.write("pointer", {{"backend", std::string("none")}, {"warning", why}});
}
}  // namespace

bool parsePointerBackend(std::string_view text, PointerBackend& backend) {
    if (text == "uinput")
        backend = PointerBackend::Uinput;
    else if (text == "wayland")
        backend = PointerBackend::Wayland;
    else if (text == "x11")
        backend = PointerBackend::X11;
    else if (text == "none")
        backend = PointerBackend::None;
    else
        return false;
    return true;
}

PointerBackend defaultPointerBackend() {
    int fd = open(kUinputPath, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        close(fd);
        return PointerBackend::Uinput;
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return PointerBackend::Wayland;
    const char* display = std::getenv("DISPLAY");
    return display && *display ? PointerBackend::X11 : PointerBackend::None;
}

DesktopPointer::DesktopPointer(PointerBackend backend, const std::string& outputName, host::JsonLog& log)
    : log_(log) {
    const bool chosen = backend == PointerBackend::Default;
    if (chosen) backend = defaultPointerBackend();
    std::string why;
    // By default a Wayland session whose compositor has no virtual pointer goes on to X11 (Xwayland).
    if (chosen && backend == PointerBackend::Wayland) {
        if (auto wayland = WaylandPointer::create(outputName, why))
            takeWayland(std::move(wayland), outputName);
        else {
            const char* display = std::getenv("DISPLAY");
            backend = display && *display ? PointerBackend::X11 : PointerBackend::None;
        }
    }
    switch (backend) {
        case PointerBackend::Uinput:
            if (auto uinput = UinputPointer::create(why)) {
                const std::string node = uinput->devnode();
                std::fprintf(stderr, "kvd: touches move the input device \"%s\" at %s\n", kUinputName,
                             node.empty() ? "(no device node reported)" : node.c_str());
                log.write("pointer", {{"backend", std::string("uinput")},
                                      {"name", std::string(kUinputName)},
                                      {"device", node}});
                output_ = std::move(uinput);
            } else {
                noPointer(log, "no uinput device: " + why);
            }
            break;
        case PointerBackend::Wayland:
            if (output_) break;  // taken above
            if (auto wayland = WaylandPointer::create(outputName, why))
                takeWayland(std::move(wayland), outputName);
            else
                noPointer(log, why);
            break;
        case PointerBackend::X11:
            if (auto x11 = X11Pointer::create(outputName, why)) {
                const ScreenArea& a = x11->area();
                log.write("pointer", {{"backend", std::string("x11")},
                                      {"display", x11->displayName()},
                                      {"output", outputName},
                                      {"x", a.x},
                                      {"y", a.y},
                                      {"width", a.width},
                                      {"height", a.height}});
                output_ = std::move(x11);
            } else {
                noPointer(log, why);
            }
            break;
        case PointerBackend::None:
        case PointerBackend::Default:
            if (chosen)
                noPointer(log, why.empty()
                                   ? "no writable /dev/uinput, and $WAYLAND_DISPLAY and $DISPLAY are unset"
                                   : "no writable /dev/uinput, " + why + ", and $DISPLAY is unset");
            else
                log.write("pointer", {{"backend", std::string("none")}});
            break;
    }
    if (output_) sink_ = std::make_unique<host::TranslatingPointer>(*output_);
}

void DesktopPointer::takeWayland(std::unique_ptr<WaylandPointer> wayland, const std::string& outputName) {
    std::fprintf(stderr, "kvd: touches move the virtual pointer of the Wayland compositor at %s\n",
                 wayland->displayName().c_str());
    log_.write(
        "pointer",
        {{"backend", std::string("wayland")}, {"display", wayland->displayName()}, {"output", outputName}});
    wayland_ = wayland.get();
    output_ = std::move(wayland);
}

void DesktopPointer::watchOn(host::EventLoop& loop) {
    if (wayland_) wayland_->watchOn(loop, log_);
}

DesktopPointer::~DesktopPointer() = default;

}  // namespace kv::kvd
