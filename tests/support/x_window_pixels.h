#pragma once
// What another program's window shows, read back through the X server of $DISPLAY: the pixels of
// its icon docked in the system tray, and the icons it gives the window manager (_NET_WM_ICON).
// Kept apart from GoogleTest, whose names clash with Xlib's macros.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

// Pixels as 0xAARRGGBB, row by row.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
    bool empty() const { return argb.empty(); }
};

// The pixels the tray shows for the docked icon window of this program (WM_CLASS's instance
// name); empty when no such window is docked.
Pixels dockedIconPixels(const std::string& program);

// Every icon of the viewable window with this title (found anywhere below the root, framed or
// not), as its _NET_WM_ICON lists them; none when there is no such window or property.
std::vector<Pixels> windowIcons(const std::string& title);

}  // namespace kv::test
