#pragma once
// The X server's own pointer, moved and clicked through the XTEST extension: positions scaled to
// the whole X screen, or to one monitor (an XRandR output) when one is named.
#include <memory>
#include <string>

#include "platform/host/pointer_translation.h"

typedef struct _XDisplay Display;

namespace kv::kvd {

struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
};

class X11Pointer : public host::PointerOutput {
public:
    // Null (with why) when the display of $DISPLAY cannot be used or has no such output.
    static std::unique_ptr<X11Pointer> create(const std::string& outputName, std::string& why);
    ~X11Pointer() override;
    X11Pointer(const X11Pointer&) = delete;
    X11Pointer& operator=(const X11Pointer&) = delete;

    const ScreenArea& area() const { return area_; }
    // The display as Xlib names it (":99").
    std::string displayName() const;

    void move(uint16_t x, uint16_t y) override;
    void button(host::PointerButton button, bool down) override;
    void flush() override;

private:
    X11Pointer(Display* display, ScreenArea area) : display_(display), area_(area) {}
    bool usable() const;
    Display* display_;
    ScreenArea area_;
};

}  // namespace kv::kvd
