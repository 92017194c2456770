/*
 * Covers the default X screen with a mapped override-redirect window that selects button presses
 * and releases, then reports each such event with its root coordinates. The constructor returns
 * only once the window is mapped. next() first drains queued events, then polls the connection's
 * socket in 100 ms slices until 30 s pass. pointer() asks the server where the pointer is. Callers
 * check ok() first, since next() and pointer() use the display without checking it.
 */
#include "tools/kvd/tests/x_click_watcher.h"

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace kv::test {

ClickWatcher::ClickWatcher(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // A failed open leaves display_ null and no window, which ok() reports.
    if (!display_) return;
    XSetWindowAttributes a{};
    // Override-redirect keeps the window manager from moving or decorating it, so it spans the
    // screen from 0,0.
    a.override_redirect = True;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    const int s = DefaultScreen(display_);
    window_ = XCreateWindow(display_, RootWindow(display_, s), 0, 0, unsigned(DisplayWidth(display_, s)),
                            unsigned(DisplayHeight(display_, s)), 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(display_, window_);
    XEvent e;
    // Blocks until MapNotify, so clicks sent after construction reach this window.
    do XWindowEvent(display_, window_, StructureNotifyMask, &e);
    while (e.type != MapNotify);
}

ClickWatcher::~ClickWatcher() {
    if (display_) XCloseDisplay(display_);
}

ClickWatcher::Click ClickWatcher::next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (e.type == ButtonPress || e.type == ButtonRelease)
                return {int(e.xbutton.button), e.xbutton.x_root, e.xbutton.y_root, e.type == ButtonPress};
        }
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        // At most 100 ms per wait, so the deadline is checked again at least that often.
        poll(&p, 1, 100);
    }
    // Button 0 in the default Click means the 30 s passed without a button event.
    return {};
}

std::pair<int, int> ClickWatcher::pointer() {
    Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

}  // namespace kv::test
