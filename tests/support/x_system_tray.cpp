/*
 * Polls a fresh connection to $DISPLAY for the tray selection's owner, or for a program's window
 * nested below a top-level window. dockedBelow walks the window tree depth first and skips
 * unmapped subtrees. waitOnDisplay keeps one connection open for the whole wait.
 */
#include "tests/support/x_system_tray.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

#include "tests/support/waiting.h"

namespace kv::test {

namespace {

// A viewable window of this program (WM_CLASS's instance name) below w, not a child of the root.
bool dockedBelow(Display* d, Window w, const std::string& program, bool atRoot) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        XClassHint hint{};
        // At the root's level the children are top-level windows, whose own class is not checked,
        // so only a window nested inside another can match.
        if (!atRoot && XGetClassHint(d, children[i], &hint)) {
            // res_name may be null; both strings are freed whenever they were given.
            found = hint.res_name && program == hint.res_name;
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        if (!found) found = dockedBelow(d, children[i], program, false);
    }
    // XQueryTree's list is freed after the loop, and a match stops the loop early.
    if (children) XFree(children);
    return found;
}

bool waitOnDisplay(const std::function<bool(Display*)>& condition, std::chrono::milliseconds timeout) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool held = waitFor([&] { return condition(d); }, timeout);
    XCloseDisplay(d);
    return held;
}

}  // namespace

bool waitForSystemTray(std::chrono::milliseconds timeout) {
    return waitOnDisplay(
        [](Display* d) {
            // Screen 0 gives "_NET_SYSTEM_TRAY_S0".
            const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
            // Passing False creates the atom when it is missing; its owner stays None until a tray
            // claims it.
            return XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False)) != None;
        },
        timeout);
}

bool waitForDockedWindow(const std::string& program, std::chrono::milliseconds timeout) {
    return waitOnDisplay([&](Display* d) { return dockedBelow(d, DefaultRootWindow(d), program, true); },
                         timeout);
}

}  // namespace kv::test
