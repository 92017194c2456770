/*
 * Drives the X server's pointer through XTEST, scaling each touch into an area that is the default
 * screen or one named RandR output or monitor. connect() opens $DISPLAY, checks XTEST and the
 * area, installs handlers so a broken connection only sets lost_, and asks for RandR change
 * events. readEvents() drains Xlib's events, closes a lost connection and works the area out again
 * after a RandR change. move, button and flush do nothing unless alive().
 */
#include "tools/kvd/x11_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>

namespace kv::kvd {

namespace {

// Xlib calls this, then the display's exit handler, when a connection breaks; kvd's exit handler
// returns, so the process goes on and only that display is given up.
int onIoError(Display*) {
    return 0;
}

// A request the server refused (a monitor unplugged under us): not a reason to end kvd.
int onError(Display*, XErrorEvent* e) {
    std::fprintf(stderr, "kvd: the X server refused a request (error %d, request %d)\n", e->error_code,
                 e->request_code);
    return 0;
}

// The area of the XRandR output called name, or why there is none.
bool outputArea(Display* display, const std::string& name, ScreenArea& area, std::string& why) {
    int event = 0, error = 0;
    if (!XRRQueryExtension(display, &event, &error)) {
        why = "the X server has no RANDR extension, so no output can be chosen";
        return false;
    }
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!res) {
        why = "the X server lists no outputs";
        return false;
    }
    std::string names;
    bool found = false;
    // The loop stops at the first name match, so names holds only the outputs seen up to it; it is
    // used in the error text only when nothing matched.
    for (int i = 0; i < res->noutput && !found; ++i) {
        XRROutputInfo* out = XRRGetOutputInfo(display, res, res->outputs[i]);
        if (!out) continue;
        std::string outName(out->name, size_t(out->nameLen));
        names += (names.empty() ? "" : ", ") + outName;
        if (outName == name) {
            found = true;
            XRRCrtcInfo* crtc = out->crtc ? XRRGetCrtcInfo(display, res, out->crtc) : nullptr;
            // An output with no CRTC, or one of zero size, is dark: found is reset and why is set,
            // so the monitor search below is skipped and the output is refused.
            if (crtc && crtc->width && crtc->height) {
                area = {crtc->x, crtc->y, int(crtc->width), int(crtc->height)};
            } else {
                why = "the X output " + name + " shows nothing (it is off or disconnected)";
                found = false;
                names.clear();
            }
            if (crtc) XRRFreeCrtcInfo(crtc);
        }
        XRRFreeOutputInfo(out);
    }
    XRRFreeScreenResources(res);
    // Monitors are tried only when no output had the name at all, because why is still empty only
    // then.
    if (!found && why.empty()) {
        // A monitor (RandR 1.5: a named part of the screen, such as xrandr --setmonitor makes).
        int count = 0;
        // True asks for the active monitors only.
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        for (int i = 0; i < count && !found; ++i) {
            char* monitorName = XGetAtomName(display, monitors[i].name);
            if (monitorName && name == monitorName && monitors[i].width > 0 && monitors[i].height > 0) {
                area = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
                found = true;
            }
            if (monitorName) XFree(monitorName);
        }
        if (monitors) XRRFreeMonitors(monitors);
        // names lists the RandR outputs only, not the monitors.
        if (!found) why = "the X display has no output " + name + " (it has: " + names + ")";
    }
    return found;
}

// The area the touches are scaled to: the output's, else the whole screen's.
bool currentArea(Display* display, const std::string& outputName, ScreenArea& area, std::string& why) {
    if (!outputName.empty()) return outputArea(display, outputName, area, why);
    const int screen = DefaultScreen(display);
    // Without an output name the area starts at the origin and spans the default screen, e.g. {0,
    // 0, 1920, 1080}.
    area = {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    return true;
}

}  // namespace

X11Pointer::Connect X11Pointer::connect(std::string& why) {
    // Already open: nothing is opened again.
    if (display_) return Connect::Open;
    const char* name = XDisplayName(nullptr);
    // An unset $DISPLAY is Unusable rather than Unreachable, since trying again would not help.
    if (!name || !*name) {
        why = "cannot open the X display ($DISPLAY is unset)";
        return Connect::Unusable;
    }
    // Xlib's handlers are process-wide; setting them before the open covers the open too.
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIoError);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        why = std::string("cannot open the X display ") + name;
        return Connect::Unreachable;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        why = std::string("the X display ") + DisplayString(display) + " has no XTEST extension";
        XCloseDisplay(display);
        return Connect::Unusable;
    }
    ScreenArea area;
    if (!currentArea(display, outputName_, area, why)) {
        XCloseDisplay(display);
        return Connect::Unusable;
    }
    lost_ = false;
    // lost_ is reset before this connection's exit handler is installed, with this as its data so
    // onLost marks this object.
    XSetIOErrorExitHandler(display, onLost, this);
    // Without RandR, randrEvent_ stays -1 and readEvents() discards every event, so the area never
    // follows changes.
    randrEvent_ = -1;
    if (XRRQueryExtension(display, &event, &error)) {
        randrEvent_ = event;
        XRRSelectInput(display, DefaultRootWindow(display),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    // Sends the RRSelectInput request now rather than with the first touch.
    XFlush(display);
    display_ = display;
    displayName_ = DisplayString(display);
    area_ = area;
    return Connect::Open;
}

void X11Pointer::onLost(Display*, void* self) {
    static_cast<X11Pointer*>(self)->lost_ = true;
}

void X11Pointer::closeLost() {
    // Xlib answers nothing more on a connection marked broken; closing it frees what it holds.
    XCloseDisplay(display_);
    display_ = nullptr;
}

X11Pointer::~X11Pointer() {
    if (display_) XCloseDisplay(display_);
}

int X11Pointer::fd() const {
    return display_ ? ConnectionNumber(display_) : -1;
}

bool X11Pointer::eventsQueued() const {
    return alive() && XEventsQueued(display_, QueuedAlready) > 0;
}

X11Pointer::Change X11Pointer::readEvents() {
    if (!display_) return Change::Nothing;
    bool changed = false;
    // XPending may itself find the connection broken and run onLost, after which nothing more is
    // read.
    while (!lost_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (randrEvent_ < 0) continue;
        if (event.type == randrEvent_ + RRScreenChangeNotify) {
            // Updates the screen size Xlib keeps, which DisplayWidth and DisplayHeight in
            // currentArea read.
            XRRUpdateConfiguration(&event);
            changed = true;
        } else if (event.type == randrEvent_ + RRNotify) {
            // RRNotify carries the CRTC and output changes selected in connect().
            changed = true;
        }
    }
    if (lost_) {
        closeLost();
        return Change::Gone;
    }
    if (!changed) return Change::Nothing;
    ScreenArea area;
    std::string why;
    if (!currentArea(display_, outputName_, area, why)) {
        // The output shows nothing now: the touches keep the last area until it is back.
        std::fprintf(stderr, "kvd: %s; the touches keep the last area\n", why.c_str());
        return Change::Nothing;
    }
    // A change that leaves the area as it was is reported as Nothing.
    if (area == area_) return Change::Nothing;
    area_ = area;
    return Change::NewArea;
}

void X11Pointer::move(uint16_t x, uint16_t y) {
    if (!alive()) return;
    XTestFakeMotionEvent(display_, DefaultScreen(display_), host::scaleToPixels(x, area_.x, area_.width),
                         host::scaleToPixels(y, area_.y, area_.height), CurrentTime);
}

void X11Pointer::button(host::PointerButton button, bool down) {
    if (!alive()) return;
    // Left is X button 1 and every other button is sent as 3.
    XTestFakeButtonEvent(display_, button == host::PointerButton::Left ? 1 : 3, down ? True : False,
                         CurrentTime);
}

void X11Pointer::flush() {
    if (alive()) XFlush(display_);
}

}  // namespace kv::kvd
