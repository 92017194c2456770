#include "tools/kvd/x11_pointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>

namespace kv::kvd {

namespace {

// Xlib ends the program when the connection breaks; kvd keeps serving requests instead, and the
// touches go to the log only.
bool gConnectionLost = false;

void onConnectionLost(Display*, void*) {
    if (!gConnectionLost) std::fprintf(stderr, "kvd: the X display went away; touches go to the log only\n");
    gConnectionLost = true;
}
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
    for (int i = 0; i < res->noutput && !found; ++i) {
        XRROutputInfo* out = XRRGetOutputInfo(display, res, res->outputs[i]);
        if (!out) continue;
        std::string outName(out->name, size_t(out->nameLen));
        names += (names.empty() ? "" : ", ") + outName;
        if (outName == name) {
            found = true;
            XRRCrtcInfo* crtc = out->crtc ? XRRGetCrtcInfo(display, res, out->crtc) : nullptr;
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
    if (!found && why.empty()) why = "the X display has no output " + name + " (it has: " + names + ")";
    return found;
}

}  // namespace

std::unique_ptr<X11Pointer> X11Pointer::create(const std::string& outputName, std::string& why) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = XDisplayName(nullptr);
        why = std::string("cannot open the X display ") + (name && *name ? name : "($DISPLAY is unset)");
        return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        why = std::string("the X display ") + DisplayString(display) + " has no XTEST extension";
        XCloseDisplay(display);
        return nullptr;
    }
    const int screen = DefaultScreen(display);
    ScreenArea area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    if (!outputName.empty() && !outputArea(display, outputName, area, why)) {
        XCloseDisplay(display);
        return nullptr;
    }
    XSetErrorHandler(onError);
    XSetIOErrorHandler(onIoError);
    XSetIOErrorExitHandler(display, onConnectionLost, nullptr);
    return std::unique_ptr<X11Pointer>(new X11Pointer(display, area));
}

X11Pointer::~X11Pointer() {
    if (!gConnectionLost) XCloseDisplay(display_);
}

std::string X11Pointer::displayName() const {
    return DisplayString(display_);
}

bool X11Pointer::usable() const {
    return !gConnectionLost;
}

void X11Pointer::move(uint16_t x, uint16_t y) {
    if (!usable()) return;
    XTestFakeMotionEvent(display_, DefaultScreen(display_), host::scaleToPixels(x, area_.x, area_.width),
                         host::scaleToPixels(y, area_.y, area_.height), CurrentTime);
}

void X11Pointer::button(host::PointerButton button, bool down) {
    if (!usable()) return;
    XTestFakeButtonEvent(display_, button == host::PointerButton::Left ? 1 : 3, down ? True : False,
                         CurrentTime);
}

void X11Pointer::flush() {
    if (usable()) XFlush(display_);
}

}  // namespace kv::kvd
