#pragma once
// The X server's own pointer, moved and clicked through the XTEST extension: positions scaled to
// the whole X screen, or to one monitor (an XRandR output) when one is named. The area follows
// the screen's RandR changes. A display that goes away is not the end of kvd: the pointer is
// only lost until connect() finds the display again. Every call may wait for the X server: kvd
// makes them on a thread of their own (x11_pointer_thread.h).
#include <memory>
#include <string>

#include "platform/host/pointer_translation.h"

typedef struct _XDisplay Display;

namespace kv::kvd {

struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenArea&) const = default;
};

class X11Pointer : public host::PointerOutput {
public:
    // Not connected yet: connect() opens the display of $DISPLAY.
    explicit X11Pointer(std::string outputName) : outputName_(std::move(outputName)) {}
    ~X11Pointer() override;
    X11Pointer(const X11Pointer&) = delete;
    X11Pointer& operator=(const X11Pointer&) = delete;

    const ScreenArea& area() const { return area_; }
    // The display as Xlib names it (":99").
    const std::string& displayName() const { return displayName_; }
    const std::string& outputName() const { return outputName_; }

    // The connection's descriptor, readable when the server says something; -1 while lost.
    int fd() const;
    bool connected() const { return display_ != nullptr; }
    enum class Change { Nothing, NewArea, Gone };
    // Reads what the server sent. NewArea: the area is new; Gone: the connection broke (and is closed;
    // fd() was valid until this call).
    Change readEvents();
    // Connects to the display (again). Unreachable: it cannot be opened now; Unusable: it has no
    // XTEST or no such output (why says which).
    enum class Connect { Open, Unreachable, Unusable };
    Connect connect(std::string& why);
    // Events Xlib has read and not yet handed out (readEvents() takes them).
    bool eventsQueued() const;
    // Open and not broken.
    bool alive() const { return display_ && !lost_; }

    void move(uint16_t x, uint16_t y) override;
    void button(host::PointerButton button, bool down) override;
    void flush() override;

private:
    void closeLost();
    static void onLost(Display*, void* self);

    std::string outputName_;
    std::string displayName_;
    Display* display_ = nullptr;
    int randrEvent_ = -1;  // the RandR extension's first event code; -1 without RandR
    bool lost_ = false;
    ScreenArea area_;
};

}  // namespace kv::kvd
