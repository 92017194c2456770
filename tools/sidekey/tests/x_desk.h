#pragma once
// The desktop under the right-click button on an X display: a full-screen window of the test's
// own that holds the keyboard focus (the window the user is about to right-click) and records the
// pointer buttons that reach it; clicks made as a mouse makes them (XTEST). Kept apart from
// GoogleTest, whose names clash with Xlib's macros.
#include <string>

typedef struct _XDisplay Display;

namespace kv::sidekey::test {

class FocusedDesk {
public:
    explicit FocusedDesk(const std::string& display);
    ~FocusedDesk();
    FocusedDesk(const FocusedDesk&) = delete;
    FocusedDesk& operator=(const FocusedDesk&) = delete;
    bool ok() const { return display_ != nullptr; }

    // True while the desk's window has the keyboard focus.
    bool hasFocus();
    // A left click at (x, y) on the screen, by the X server's test extension.
    void leftClickAt(int x, int y);
    // The next button press on the desk's window, waiting up to 30 s; 0 when none came.
    int nextButtonPress();

private:
    Display* display_;
    unsigned long window_ = 0;
};

}  // namespace kv::sidekey::test
