#pragma once
// A window manager that frames the windows of a test's own X display (openbox: a title bar and
// borders, windows placed where they ask), and the frames it made as the X server holds them.
// Kept apart from GoogleTest, whose names clash with Xlib's macros.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/x_top_level_windows.h"

namespace kv::test {

class XWindowManager {
public:
    // Starts it on $DISPLAY with its configuration and log under dir (never the user's), and
    // returns once it has announced itself on the root window (_NET_SUPPORTING_WM_CHECK).
    explicit XWindowManager(const std::filesystem::path& dir);
    ~XWindowManager();
    XWindowManager(const XWindowManager&) = delete;
    XWindowManager& operator=(const XWindowManager&) = delete;

    // False (with why()) when it is missing or did not start.
    bool running() const { return running_; }
    const std::string& why() const { return why_; }

private:
    std::unique_ptr<ChildProcess> wm_;
    bool running_ = false;
    std::string why_;
};

struct FramedWindow {
    WindowArea client;  // where the window with the title shows its contents
    WindowArea frame;   // the client widened by the window manager's _NET_FRAME_EXTENTS
};
// Waits until the window manager has framed the viewable window with this title (set its frame
// extents) and the frame satisfies until (when given); the last seen (frame.x -1 when no such
// window was framed within timeout).
FramedWindow waitForWindowFrame(const std::string& title,
                                const std::function<bool(const FramedWindow&)>& until = {},
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The frame the window manager made around this X window (a program's own, found by its id);
// frame.x -1 when it has not framed it (yet).
FramedWindow windowFrame(unsigned long window);

// Whether the window manager offers to maximise this X window (_NET_WM_ALLOWED_ACTIONS).
bool windowManagerAllowsMaximise(unsigned long window);

}  // namespace kv::test
