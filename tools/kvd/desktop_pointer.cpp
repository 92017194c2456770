/*
 * DesktopPointer picks the back end that turns touches into desktop pointer motion: a uinput
 * pointer, a uinput touchscreen, the Wayland compositor's virtual pointer, an X11 pointer thread,
 * or none. It reports the choice as a sentence on standard error and a "pointer" line in the log.
 * The constructor resolves Default through defaultPointerBackend, falls back from Wayland to X11
 * when the compositor has no virtual pointer, and wraps whatever output it got in a
 * TranslatingPointer sink. attach hands that output to an event loop and detach, also run by the
 * destructor, takes it out again; reports from the X11 thread come back through onX11Report.
 */
#include "tools/kvd/desktop_pointer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/kvd/uinput_pointer.h"
#include "tools/kvd/uinput_touchscreen.h"
#include "tools/kvd/wayland_pointer.h"
#include "tools/kvd/x11_pointer_thread.h"

namespace kv::kvd {

namespace {
// Opened for writing only to probe whether uinput is usable.
constexpr const char* kUinputPath = "/dev/uinput";

// What the desktop pointer is (or why there is none, or what it waits for): one sentence for the
// user on standard error (none when empty) and the log's "pointer" line.
void announce(host::JsonLog& log, const std::string& sentence,
              std::initializer_list<host::JsonLog::Field> fields) {
    // An empty sentence writes the log line alone.
    if (!sentence.empty()) std::fprintf(stderr, "kvd: %s\n", sentence.c_str());
    log.write("pointer", fields);
}

// event names what happened, such as "opened", "reconnected" or "area", and goes into the log line
// with the display, output and area.
void logArea(host::JsonLog& log, const char* event, const X11PointerThread& x11, const ScreenArea& a) {
    announce(log, "",
             {{"backend", std::string("x11")},
              {"display", x11.displayName()},
              {"output", x11.outputName()},
              {"x", a.x},
              {"y", a.y},
              {"width", a.width},
              {"height", a.height},
              {"event", std::string(event)}});
}

// The warning sentence and the log's "warning" field carry the same reason.
void noPointer(host::JsonLog& log, const std::string& why) {
    announce(log, "warning: no desktop pointer (" + why + "); touches go to the log only",
             {{"backend", std::string("none")}, {"warning", why}});
}

// Only the sentence gets the placeholder; the log's "device" field keeps the empty string.
std::string nodeOrNone(const std::string& node) {
    return node.empty() ? "(no device node reported)" : node;
}
}  // namespace

// Unknown text returns false and leaves backend as it was; no text maps to Default.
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
    // O_NONBLOCK keeps the probe from waiting. A successful open is closed at once, and uinput
    // then wins even inside a desktop session.
    int fd = open(kUinputPath, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        close(fd);
        return PointerBackend::Uinput;
    }
    // An empty variable counts as unset. WAYLAND_DISPLAY is checked before DISPLAY, so a session
    // that sets both gets Wayland.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) return PointerBackend::Wayland;
    const char* display = std::getenv("DISPLAY");
    return display && *display ? PointerBackend::X11 : PointerBackend::None;
}

DesktopPointer::DesktopPointer(PointerBackend backend, const std::string& outputName, host::JsonLog& log)
    : log_(log) {
    // chosen decides three things below: whether Wayland may fall back to X11, whether a missing
    // display or compositor is waited for, and which message explains having no pointer.
    const bool chosen = backend == PointerBackend::Default;
    if (chosen) backend = defaultPointerBackend();
    std::string why;
    // By default a Wayland session whose compositor has no virtual pointer goes on to X11 (Xwayland).
    if (chosen && backend == PointerBackend::Wayland) {
        // false: when chosen by default, a compositor that is not there is not waited for.
        if (auto wayland = WaylandPointer::create(outputName, false))
            takeWayland(wayland.take(), outputName);
        else {
            why = wayland.why();
            const char* display = std::getenv("DISPLAY");
            // For example, with WAYLAND_DISPLAY set and no virtual pointer: DISPLAY=":0" gives
            // X11, and no DISPLAY gives None with the message "no writable /dev/uinput, <why>, and
            // $DISPLAY is unset".
            backend = display && *display ? PointerBackend::X11 : PointerBackend::None;
        }
    }
    switch (backend) {
        case PointerBackend::Uinput:
            if (auto made = UinputPointer::create()) {
                auto uinput = made.take();
                const std::string node = uinput->devnode();
                announce(log,
                         "touches move the input device \"" + std::string(kUinputName) + "\" at " +
                             nodeOrNone(node),
                         {{"backend", std::string("uinput")},
                          {"name", std::string(kUinputName)},
                          {"device", node}});
                output_ = std::move(uinput);
            } else {
                noPointer(log, "no uinput device: " + made.why());
            }
            break;
        case PointerBackend::Touchscreen:
            if (auto made = UinputTouchscreen::create()) {
                auto touchscreen = made.take();
                const std::string node = touchscreen->devnode(), rightNode = touchscreen->rightDevnode();
                announce(log,
                         "touches reach the touchscreen \"" + std::string(kUinputName) + "\" at " +
                             nodeOrNone(node) + ", right clicks \"" + kTouchscreenRightName + "\" at " +
                             nodeOrNone(rightNode),
                         {{"backend", std::string("touchscreen")},
                          {"name", std::string(kUinputName)},
                          {"device", node},
                          {"right_name", std::string(kTouchscreenRightName)},
                          {"right_device", rightNode}});
                output_ = std::move(touchscreen);
            } else {
                noPointer(log, "no uinput device: " + made.why());
            }
            break;
        case PointerBackend::Wayland:
            // A Wayland pointer named on the command line is only made here, and it waits.
            if (output_) break;  // taken above
            // Chosen by name, a compositor that is not there yet is waited for.
            if (auto wayland = WaylandPointer::create(outputName, true))
                takeWayland(wayland.take(), outputName);
            else
                noPointer(log, wayland.why());
            break;
        case PointerBackend::X11:
            // Chosen by name, a display that is not there yet is waited for.
            if (auto started = X11PointerThread::start(outputName, !chosen)) {
                auto x11 = started.take();
                if (x11->connected()) {
                    logArea(log, "opened", *x11, x11->area());
                    x11Opened_ = true;
                } else {
                    announce(log,
                             "waiting for the X display " + x11->displayName() + " (" + x11->waitingReason() +
                                 "); touches go to the log only until it is there",
                             {{"backend", std::string("x11")},
                              {"event", std::string("waiting")},
                              {"reason", x11->waitingReason()}});
                }
                // output_ takes ownership on the next lines, so this non-owning pointer is kept
                // for onX11Report.
                x11_ = x11.get();
                // Reports are delivered through this callback, which uses this and x11_.
                x11_->setReporter([this](const X11PointerThread::Report& r) { onX11Report(r); });
                output_ = std::move(x11);
            } else {
                noPointer(log, started.why());
            }
            break;
        case PointerBackend::None:
        case PointerBackend::Default:
            // An empty why means no Wayland attempt was made, so both variables are named as
            // unset.
            if (chosen)
                noPointer(log, why.empty()
                                   ? "no writable /dev/uinput, and $WAYLAND_DISPLAY and $DISPLAY are unset"
                                   : "no writable /dev/uinput, " + why + ", and $DISPLAY is unset");
            else
                announce(log, "", {{"backend", std::string("none")}});
            break;
    }
    // With no output, sink_ stays empty.
    if (output_) sink_ = std::make_unique<host::TranslatingPointer>(*output_);
}

void DesktopPointer::takeWayland(std::unique_ptr<WaylandPointer> wayland, const std::string& outputName) {
    // A compositor that is not there yet gets a waiting line with its reason instead.
    if (wayland->connected())
        announce(log_,
                 "touches move the virtual pointer of the Wayland compositor at " + wayland->displayName(),
                 {{"backend", std::string("wayland")},
                  {"display", wayland->displayName()},
                  {"output", outputName}});
    else
        announce(log_,
                 "waiting for the Wayland compositor at " + wayland->displayName() + " (" +
                     wayland->waitingReason() + "); touches go to the log only until it is there",
                 {{"backend", std::string("wayland")},
                  {"event", std::string("waiting")},
                  {"reason", wayland->waitingReason()}});
    output_ = std::move(wayland);
}

DesktopPointer::~DesktopPointer() {
    detach();
}

void DesktopPointer::detach() {
    // Without a loop, detach does nothing, so calling it twice or before attach is harmless.
    if (!loop_) return;
    if (output_) output_->leaveLoop();
    loop_ = nullptr;
}

// The loop is remembered so that detach can later make the output leave it.
DesktopPointer::Attachment DesktopPointer::attach(host::EventLoop& loop) {
    loop_ = &loop;
    if (output_) output_->joinLoop(loop, log_);
    return Attachment(*this);
}

// Only called from the reporter installed in the constructor, where x11_ was already set.
void DesktopPointer::onX11Report(const X11PointerThread::Report& r) {
    using Report = X11PointerThread::Report;
    const std::string& display = x11_->displayName();
    switch (r.kind) {
        case Report::Connected:
            // If the start found no display, the first Connected logs "opened"; every later one
            // logs "reconnected".
            logArea(log_, x11Opened_ ? "reconnected" : "opened", *x11_, r.area);
            x11Opened_ = true;
            break;
        case Report::Area:
            logArea(log_, "area", *x11_, r.area);
            break;
        case Report::Lost:
            announce(log_,
                     "the X display " + display + " went away; touches go to the log only until it is back",
                     {{"backend", std::string("x11")}, {"event", std::string("lost")}, {"display", display}});
            break;
        case Report::Waiting:
            announce(
                log_, "",
                {{"backend", std::string("x11")}, {"event", std::string("waiting")}, {"reason", r.reason}});
            break;
        // Dropped and Resumed go only to the log, with no sentence on standard error.
        case Report::Dropped:
            announce(log_, "",
                     {{"backend", std::string("x11")},
                      {"event", std::string("dropped")},
                      {"display", display},
                      {"reason", std::string("the X server takes nothing")}});
            break;
        case Report::Resumed:
            // count is the number of motions dropped while the X server took nothing.
            announce(log_, "",
                     {{"backend", std::string("x11")},
                      {"event", std::string("resumed")},
                      {"display", display},
                      {"dropped", int64_t(r.count)}});
            break;
    }
}

}  // namespace kv::kvd
