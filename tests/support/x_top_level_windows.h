#pragma once
// The top-level windows of the X display in $DISPLAY, as another program's windows are seen from
// a test (kept apart from GoogleTest, whose names clash with Xlib's macros).
#include <chrono>
#include <string>

namespace kv::test {

// Waits until a top-level window with this title is mapped and viewable.
bool waitForViewableWindow(const std::string& title,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));

struct WindowArea {
    int x = -1, y = -1, width = 0, height = 0;  // on the screen; -1 when there is no such window
    bool operator==(const WindowArea&) const = default;
};
// Where the viewable top-level window with this title shows its contents.
WindowArea viewableWindowArea(const std::string& title);

// How many top-level windows are viewable now (a tool tip or a menu is one more).
int viewableWindowCount();

// Asks the viewable top-level window with this title to close, as a window manager's close button
// does (WM_PROTOCOLS / WM_DELETE_WINDOW); false when there is no such window.
bool closeViewableWindow(const std::string& title);

}  // namespace kv::test
