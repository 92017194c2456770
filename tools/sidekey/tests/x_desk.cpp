/*
 * Stands in for the desktop on an X display: the constructor opens the connection and shows a
 * full-screen window that takes the keyboard focus. leftClickAt then clicks through XTEST as a
 * mouse would, hasFocus checks the focus, and nextButtonPress reads the presses that reach the
 * window. Each method other than the destructor needs ok() to be true first.
 */
#include "tools/sidekey/tests/x_desk.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>

namespace kv::sidekey::test {

FocusedDesk::FocusedDesk(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    XSetWindowAttributes a{};
    // With override_redirect the window manager does not place or decorate the window, so it
    // covers the whole screen.
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | StructureNotifyMask;
    const int s = DefaultScreen(display_);
    window_ = XCreateWindow(display_, RootWindow(display_, s), 0, 0, unsigned(DisplayWidth(display_, s)),
                            unsigned(DisplayHeight(display_, s)), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(display_, window_);
    XEvent e;
    // Focus can go only to a viewable window, so this waits for MapNotify before setting it.
    do XWindowEvent(display_, window_, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

FocusedDesk::~FocusedDesk() {
    if (display_) XCloseDisplay(display_);
}

bool FocusedDesk::hasFocus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == window_;
}

void FocusedDesk::leftClickAt(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    // Flushes the fake events so the click reaches the server before this returns.
    XSync(display_, False);
}

int FocusedDesk::nextButtonPress() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            // Events of other kinds, and presses on other windows, are dropped.
            if (e.type == ButtonPress && e.xbutton.window == window_) return int(e.xbutton.button);
        }
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        // Sleeps at most 100 ms on the connection, so the deadline is checked again even when no
        // event comes.
        poll(&p, 1, 100);
    }
    return 0;
}

}  // namespace kv::sidekey::test
