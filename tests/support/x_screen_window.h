#pragma once
// A full-screen window of the test's own on an X display: it records the pointer buttons that
// reach it (where a touch through kvd's X pointer lands) and, when asked, holds the keyboard focus
// (the window a user is about to right-click); clicks made as a mouse makes them (XTEST). Kept
// apart from GoogleTest, whose names clash with Xlib's macros.
#include <ostream>
#include <string>
#include <utility>

typedef struct _XDisplay Display;

namespace kv::test {

class XScreenWindow {
public:
    enum class Focus { Leave, Take };
    explicit XScreenWindow(const std::string& display, Focus focus = Focus::Leave);
    ~XScreenWindow();
    XScreenWindow(const XScreenWindow&) = delete;
    XScreenWindow& operator=(const XScreenWindow&) = delete;
    bool ok() const { return display_ != nullptr; }

    struct Click {
        int button = 0, x = 0, y = 0;  // x and y on the screen
        bool down = false;
        bool operator==(const Click&) const = default;
    };
    // The next button press or release on the window, waiting up to 30 s; button 0 when none came.
    Click next();
    // The next button press on the window, passing over releases (as a release of a click on
    // another window that closed under it); button 0 when none came.
    Click nextPress();
    // Where the X pointer is now.
    std::pair<int, int> pointer();
    // True while the window has the keyboard focus.
    bool hasFocus();
    // A left click (press and release) at (x, y) on the screen, by the X server's test extension.
    void leftClickAt(int x, int y);

private:
    Display* display_;
    unsigned long window_ = 0;
};

inline void PrintTo(const XScreenWindow::Click& c, std::ostream* os) {
    *os << "button " << c.button << (c.down ? " down" : " up") << " at (" << c.x << "," << c.y << ")";
}

}  // namespace kv::test
