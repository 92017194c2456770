#include "tools/kvd/desktop_pointer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/kvd/uinput_pointer.h"
#include "tools/kvd/uinput_touchscreen.h"
#include "tools/kvd/wayland_pointer.h"
#include "tools/kvd/x11_pointer.h"

namespace kv::kvd {

namespace {
constexpr const char* kUinputPath = "/dev/uinput";
// How often a display that went away is looked for again.
constexpr std::chrono::milliseconds kDisplayRetry{1000};

void logArea(host::JsonLog& log, const char* event, const X11Pointer& x11) {
    const ScreenArea& a = x11.area();
    log.write("pointer", {{"backend", std::string("x11")},
                          {"display", x11.displayName()},
                          {"output", x11.outputName()},
                          {"x", a.x},
                          {"y", a.y},
                          {"width", a.width},
                          {"height", a.height},
                          {"event", std::string(event)}});
}

void noPointer(host::JsonLog& log, const std::string& why) {
    std::fprintf(stderr, "kvd: warning: no desktop pointer (%s); touches go to the log only\n", why.c_str());
    log.write("pointer", {{"backend", std::string("none")}, {"warning", why}});
}
}  // namespace

bool parsePointerBackend(std::string_view text, PointerBackend& backend) {
    if (text == "uinput")
        backend = PointerBackend::Uinput;
    else if (text == "touchscreen")
        backend = PointerBackend::Touchscreen;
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
        case PointerBackend::Touchscreen:
            if (auto touchscreen = UinputTouchscreen::create(why)) {
                const std::string node = touchscreen->devnode(), rightNode = touchscreen->rightDevnode();
                std::fprintf(stderr,
                             "kvd: touches reach the touchscreen \"%s\" at %s, right clicks \"%s\" at %s\n",
                             kUinputName, node.empty() ? "(no device node reported)" : node.c_str(),
                             kTouchscreenRightName,
                             rightNode.empty() ? "(no device node reported)" : rightNode.c_str());
                log.write("pointer", {{"backend", std::string("touchscreen")},
                                      {"name", std::string(kUinputName)},
                                      {"device", node},
                                      {"right_name", std::string(kTouchscreenRightName)},
                                      {"right_device", rightNode}});
                output_ = std::move(touchscreen);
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
                logArea(log, "opened", *x11);
                x11_ = x11.get();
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

DesktopPointer::~DesktopPointer() {
    detach();
}

void DesktopPointer::detach() {
    if (!loop_) return;
    if (watchedFd_ >= 0) loop_->unwatch(watchedFd_);
    if (retryTimer_) loop_->cancel(retryTimer_);
    watchedFd_ = -1;
    retryTimer_ = 0;
    loop_ = nullptr;
}

DesktopPointer::Attachment DesktopPointer::attach(host::EventLoop& loop) {
    loop_ = &loop;
    if (x11_) watchDisplay();
    if (wayland_) wayland_->watchOn(loop, log_);
    return Attachment(*this);
}

void DesktopPointer::watchDisplay() {
    watchedFd_ = x11_->fd();
    loop_->watch(watchedFd_, EPOLLIN, [this](uint32_t) {
        switch (x11_->readEvents()) {
            case X11Pointer::Change::Nothing:
                break;
            case X11Pointer::Change::NewArea:
                logArea(log_, "area", *x11_);
                break;
            case X11Pointer::Change::Gone:
                displayLost();
                break;
        }
    });
}

void DesktopPointer::displayLost() {
    loop_->unwatch(watchedFd_);
    watchedFd_ = -1;
    std::fprintf(stderr, "kvd: the X display %s went away; touches go to the log only until it is back\n",
                 x11_->displayName().c_str());
    log_.write(
        "pointer",
        {{"backend", std::string("x11")}, {"event", std::string("lost")}, {"display", x11_->displayName()}});
    lastWhy_.clear();
    tryReconnect();
}

void DesktopPointer::tryReconnect() {
    retryTimer_ = 0;
    std::string why;
    if (x11_->connect(why)) {
        logArea(log_, "reconnected", *x11_);
        watchDisplay();
        return;
    }
    if (why != lastWhy_)
        log_.write("pointer",
                   {{"backend", std::string("x11")}, {"event", std::string("waiting")}, {"reason", why}});
    lastWhy_ = why;
    retryTimer_ = loop_->after(kDisplayRetry, [this] { tryReconnect(); });
}

}  // namespace kv::kvd
