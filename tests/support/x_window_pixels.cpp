/*
 * Reads back what the X server holds of another program's windows, over a fresh connection to
 * $DISPLAY each time. dockedBelow walks the window tree depth-first for a viewable window whose
 * WM_CLASS instance name is the program's, looking only below the top-level windows.
 * dockedIconPixels copies that window's screen area into opaque ARGB pixels. windowIcons finds a
 * titled window and splits its _NET_WM_ICON property into icons.
 */
#include "tests/support/x_window_pixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/x_window_search.h"

namespace kv::test {

namespace {

// A viewable window of this program (WM_CLASS's instance name) below w, not a child of the root:
// an icon window a tray has embedded.
Window dockedBelow(Display* d, Window w, const std::string& program, bool atRoot) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        XClassHint hint{};
        // atRoot skips the class check for the root's own children, so the program's top-level
        // window is never taken for its docked icon. A hidden child is skipped above, together
        // with everything below it.
        if (!atRoot && XGetClassHint(d, children[i], &hint)) {
            if (hint.res_name && program == hint.res_name) found = children[i];
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        if (!found) found = dockedBelow(d, children[i], program, false);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

Pixels dockedIconPixels(const std::string& program) {
    Pixels pixels;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return pixels;
    XWindowAttributes attributes;
    if (Window w = dockedBelow(d, DefaultRootWindow(d), program, true);
        w && XGetWindowAttributes(d, w, &attributes)) {
        // The screen's contents where the window is: what the tray shows, its background included.
        if (XImage* image = XGetImage(d, w, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                      AllPlanes, ZPixmap)) {
            pixels.width = attributes.width;
            pixels.height = attributes.height;
            for (int y = 0; y < pixels.height; ++y)
                for (int x = 0; x < pixels.width; ++x)
                    pixels.argb.push_back(0xFF000000u | uint32_t(XGetPixel(image, x, y) & 0xFFFFFFu));
            XDestroyImage(image);
        }
    }
    XCloseDisplay(d);
    return pixels;
}

std::vector<Pixels> windowIcons(const std::string& title) {
    std::vector<Pixels> icons;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return icons;
    if (Window w = viewableWindowNamed(d, DefaultRootWindow(d), title, SearchDepth::Descendants)) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1L << 22, False, XA_CARDINAL,
                               &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            // Xlib hands 32-bit items as longs: width, height, then width x height pixels, repeated.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            // Example: a count of 258 with items 16 and 16 gives n 256. Since 2 + 256 fits in 258,
            // one icon is taken and i reaches 258, which ends the loop.
            for (unsigned long i = 0; i + 2 <= count;) {
                Pixels icon;
                icon.width = int(items[i]);
                icon.height = int(items[i + 1]);
                i += 2;
                const unsigned long n =
                    static_cast<unsigned long>(icon.width) * static_cast<unsigned long>(icon.height);
                // An icon of zero size, or one running past the property's end, stops the parse;
                // the icons before it are kept.
                if (n == 0 || i + n > count) break;
                for (unsigned long k = 0; k < n; ++k) icon.argb.push_back(uint32_t(items[i + k]));
                i += n;
                icons.push_back(std::move(icon));
            }
        }
        if (data) XFree(data);
    }
    XCloseDisplay(d);
    return icons;
}

}  // namespace kv::test
