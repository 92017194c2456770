#pragma once
// A full-screen window on an X display that records where the pointer's buttons go down and up
// (kept apart from GoogleTest, whose names clash with Xlib's macros).
#include <ostream>
#include <string>
#include <utility>

typedef struct _XDisplay Display;

namespace kv::test {

class ClickWatcher {
public:
    explicit ClickWatcher(const std::string& display);
    ~ClickWatcher();
    ClickWatcher(const ClickWatcher&) = delete;
    ClickWatcher& operator=(const ClickWatcher&) = delete;
    bool ok() const { return display_ != nullptr; }

    struct Click {
        int button = 0, x = 0, y = 0;
        bool down = false;
        bool operator==(const Click&) const = default;
    };
    // The next button event, waiting up to 30 s; button 0 when none came.
    Click next();
    // Where the X pointer is now.
    std::pair<int, int> pointer();

private:
    Display* display_;
    unsigned long window_ = 0;
};

inline void PrintTo(const ClickWatcher::Click& c, std::ostream* os) {
    *os << "button " << c.button << (c.down ? " down" : " up") << " at (" << c.x << "," << c.y << ")";
}

}  // namespace kv::test
