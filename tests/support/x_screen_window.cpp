/*
 * Opens an X connection, covers the default screen with one override-redirect window that listens
 * for pointer buttons, then reads those button events off the connection. next() and nextPress()
 * drain queued events between 100 ms polls of the connection's socket. leftClickAt() injects a
 * click through XTEST, while pointer() and hasFocus() ask the server directly. Every method after
 * the constructor needs ok().
 */
#include "tests/support/x_screen_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>

namespace kv::test {

XScreenWindow::XScreenWindow(const std::string& display, Focus focus)
    : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    XSetWindowAttributes a{};
    // Override-redirect keeps a window manager from framing, moving or resizing the window.
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    const int s = DefaultScreen(display_);
    window_ = XCreateWindow(display_, RootWindow(display_, s), 0, 0, unsigned(DisplayWidth(display_, s)),
                            unsigned(DisplayHeight(display_, s)), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(display_, window_);
    XEvent e;
    // Blocks until the server reports the window mapped, so that focus and clicks only follow once
    // it is on screen.
    do XWindowEvent(display_, window_, StructureNotifyMask, &e);
    while (e.type != MapNotify);
    if (focus == Focus::Take) {
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
    }
}

XScreenWindow::~XScreenWindow() {
    if (display_) XCloseDisplay(display_);
}

XScreenWindow::Click XScreenWindow::next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Events for other windows, and other event types, are read and dropped.
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if ((e.type == ButtonPress || e.type == ButtonRelease) && e.xbutton.window == window_)
                return {int(e.xbutton.button), e.xbutton.x_root, e.xbutton.y_root, e.type == ButtonPress};
        }
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        // Waits up to 100 ms for more data, so the loop does not spin while it checks the 30 s
        // deadline.
        poll(&p, 1, 100);
    }
    return {};
}

XScreenWindow::Click XScreenWindow::nextPress() {
    Click c;
    // A Click with button 0 means next() timed out, which also ends the loop.
    do c = next();
    while (c.button != 0 && !c.down);
    return c;
}

std::pair<int, int> XScreenWindow::pointer() {
    Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

bool XScreenWindow::hasFocus() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == window_;
}

void XScreenWindow::leftClickAt(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    // XSync waits until the server has handled the fake events, so a following next() can see
    // them.
    XSync(display_, False);
}

}  // namespace kv::test
