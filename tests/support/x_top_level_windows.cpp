/*
 * Queries top-level windows of $DISPLAY by title, each call on its own connection that it closes
 * before returning. The queries wait until a window is viewable, give its area on the screen,
 * count the viewable top-level windows and ask one to close.
 */
#include "tests/support/x_top_level_windows.h"

#include <X11/Xlib.h>

#include <thread>

#include "tests/support/x_window_search.h"

namespace kv::test {

namespace {

// The viewable top-level window with this title; 0 when there is none.
Window topLevelWindowNamed(Display* d, const std::string& title) {
    return viewableWindowNamed(d, DefaultRootWindow(d), title, SearchDepth::Children);
}

}  // namespace

bool waitForViewableWindow(const std::string& title, std::chrono::milliseconds timeout) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = false;
    // The title is looked up at least once, then every 20 ms until it is found or the deadline
    // passes.
    while (!(found = topLevelWindowNamed(d, title) != 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XCloseDisplay(d);
    return found;
}

WindowArea viewableWindowArea(const std::string& title) {
    WindowArea area;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return area;
    if (Window w = topLevelWindowNamed(d, title)) {
        XWindowAttributes attributes;
        Window child = 0;
        if (XGetWindowAttributes(d, w, &attributes) &&
            XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &area.x, &area.y, &child)) {
            area.width = attributes.width;
            area.height = attributes.height;
        }
    }
    XCloseDisplay(d);
    return area;
}

int viewableWindowCount() {
    Display* d = XOpenDisplay(nullptr);
    // -1 tells a missing display apart from zero windows.
    if (!d) return -1;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int viewable = 0;
    // Only the root's direct children are counted, and only when they are viewable.
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
                ++viewable;
        }
    }
    if (children) XFree(children);
    XCloseDisplay(d);
    return viewable;
}

bool closeViewableWindow(const std::string& title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Window w = topLevelWindowNamed(d, title);
    if (w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW asks the window's program to
        // close it, as a window manager's close button does.
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // With no event mask the event goes to the client that created the window.
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    }
    XCloseDisplay(d);
    // True means the message was sent, not that the window has closed.
    return w != 0;
}

}  // namespace kv::test
