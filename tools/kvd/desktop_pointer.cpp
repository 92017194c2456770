#include "tools/kvd/desktop_pointer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/kvd/uinput_pointer.h"
#include "tools/kvd/uinput_touchscreen.h"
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
    else if (text == "touchscreen")
        backend = PointerBackend::Touchscreen;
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
    const char* display = std::getenv("DISPLAY");
    return display && *display ? PointerBackend::X11 : PointerBackend::None;
}

DesktopPointer::DesktopPointer(PointerBackend backend, const std::string& outputName, host::JsonLog& log) {
    const bool chosen = backend == PointerBackend::Default;
    if (chosen) backend = defaultPointerBackend();
    std::string why;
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
                noPointer(log, "no writable /dev/uinput and $DISPLAY is unset");
            else
                log.write("pointer", {{"backend", std::string("none")}});
            break;
    }
    if (output_) sink_ = std::make_unique<host::TranslatingPointer>(*output_);
}

DesktopPointer::~DesktopPointer() = default;

}  // namespace kv::kvd
