/*
 * Runs openbox as a child process for a test's display and reads back what it did to other
 * programs' windows. The constructor gives openbox its own XDG configuration and cache under the
 * test's folder. It then polls until openbox names a check window both on the root window and on
 * that window itself. The frame queries turn the _NET_FRAME_EXTENTS of a viewable window into the
 * client's and the frame's screen rectangles, and the maximise query scans
 * _NET_WM_ALLOWED_ACTIONS. cardinals reads every 32-bit property they use, and each query opens
 * its own display connection and closes it before returning.
 */
#include "tests/support/x_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <vector>

#include "tests/support/x_window_search.h"

namespace kv::test {

namespace fs = std::filesystem;

namespace {

// A property of 32-bit items, as Xlib hands them (longs); empty when it is not set.
std::vector<long> cardinals(Display* d, Window w, const char* name, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    // At most 64 items are asked for. A property of another type or format is left out by the
    // check below, and data is freed whenever Xlib handed any, whether it matched or not.
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 64, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data) {
        if (actualType == type && format == 32) {
            const auto* values = reinterpret_cast<const long*>(data);
            items.assign(values, values + count);
        }
        XFree(data);
    }
    return items;
}

// The window manager's check window, when one announced itself on the root window: it names
// itself on the root's property and on the window's own.
bool windowManagerAnnounced(Display* d) {
    const std::vector<long> onRoot =
        cardinals(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    // An unset property gives an empty vector, which counts as no window manager yet.
    if (onRoot.size() != 1) return false;
    const std::vector<long> onItself = cardinals(d, Window(onRoot[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    // The check window must carry the same property naming itself, so a root property alone does
    // not count as a window manager that is up.
    return onItself.size() == 1 && onItself[0] == onRoot[0];
}

}  // namespace

XWindowManager::XWindowManager(const fs::path& dir) {
    const fs::path openbox = findInPath("openbox");
    if (openbox.empty()) {
        why_ = "openbox is not installed (Debian package openbox)";
        return;
    }
    std::error_code ec;
    fs::create_directories(dir / "config", ec);
    fs::create_directories(dir / "cache", ec);
    ChildExtras extras;
    extras.env = {"XDG_CONFIG_HOME=" + (dir / "config").string(),
                  "XDG_CACHE_HOME=" + (dir / "cache").string()};
    wm_ = std::make_unique<ChildProcess>(openbox, std::vector<std::string>{"--sm-disable"},
                                         dir / "openbox.out", extras);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        why_ = "cannot open the display for the window manager";
        return;
    }
    // running_ needs both the wait to succeed and openbox to be running still, so an openbox that
    // exits before or after announcing itself counts as not started.
    running_ = waitFor([&] { return windowManagerAnnounced(d) || !wm_->running(); }) && wm_->running();
    XCloseDisplay(d);
    if (!running_) why_ = "openbox did not announce itself: " + wm_->output();
}

XWindowManager::~XWindowManager() {
    if (wm_ && wm_->running()) {
        wm_->signal(SIGTERM);
        // Waits for openbox to end after SIGTERM, so no window manager outlives this object.
        wm_->wait();
    }
}

namespace {
// The frame the window manager made around w, from its _NET_FRAME_EXTENTS; false when it has none.
bool frameOf(Display* d, Window w, FramedWindow& seen) {
    // left, right, top, bottom
    const std::vector<long> extents = cardinals(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0, y = 0;
    if (extents.size() != 4 || !XGetWindowAttributes(d, w, &attributes) ||
        attributes.map_state != IsViewable ||
        !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        return false;
    seen.client = {x, y, attributes.width, attributes.height};
    // Example: a client at (100, 50), 400 by 300, with extents 1, 1, 20, 1 gives a frame at (99,
    // 30), 402 by 321.
    seen.frame = {x - int(extents[0]), y - int(extents[2]), attributes.width + int(extents[0] + extents[1]),
                  attributes.height + int(extents[2] + extents[3])};
    return true;
}
}  // namespace

FramedWindow waitForWindowFrame(const std::string& title,
                                const std::function<bool(const FramedWindow&)>& until,
                                std::chrono::milliseconds timeout) {
    FramedWindow seen;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return seen;
    // The result of the wait is not used. seen holds the last frame that was read, or its defaults
    // when none was, and the caller judges from it.
    waitFor(
        [&] {
            const Window w = viewableWindowNamed(d, DefaultRootWindow(d), title, SearchDepth::Descendants);
            return w && frameOf(d, w, seen) && (!until || until(seen));
        },
        timeout);
    XCloseDisplay(d);
    return seen;
}

FramedWindow windowFrame(unsigned long window) {
    FramedWindow seen;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return seen;
    if (!frameOf(d, Window(window), seen)) seen = {};
    XCloseDisplay(d);
    return seen;
}

bool windowManagerAllowsMaximise(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    bool allowed = false;
    const Atom horizontal = XInternAtom(d, "_NET_WM_ACTION_MAXIMIZE_HORZ", False);
    const Atom vertical = XInternAtom(d, "_NET_WM_ACTION_MAXIMIZE_VERT", False);
    for (long action : cardinals(d, Window(window), "_NET_WM_ALLOWED_ACTIONS", XA_ATOM))
        allowed = allowed || Atom(action) == horizontal || Atom(action) == vertical;
    XCloseDisplay(d);
    return allowed;
}

}  // namespace kv::test
