/*
 * Searches the children XQueryTree returns, in its bottom-to-top stacking order, for a viewable
 * window whose WM_NAME equals the title. When asked, it descends depth-first into each child
 * before moving to the next; a hidden window and its whole subtree are skipped.
 */
#include "tests/support/x_window_search.h"

namespace kv::test {

Window viewableWindowNamed(Display* d, Window w, const std::string& title, SearchDepth depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
        if (!found && depth == SearchDepth::Descendants)
            found = viewableWindowNamed(d, children[i], title, depth);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace kv::test
