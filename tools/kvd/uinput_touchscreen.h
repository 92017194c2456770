#pragma once
// A direct-touch device on the Linux desktop (kvd --pointer touchscreen), made through uinput
// with libevdev: one contact (INPUT_PROP_DIRECT, BTN_TOUCH, ABS_X/ABS_Y and the multi-touch slot
// axes, with a resolution), which libinput takes as a touchscreen, so that the desktop lists it
// among its touchscreens and maps it to a monitor itself. The left button is the contact.
//
// A touchscreen has no right button, so the driver's right presses (Swap, the one-shot right
// click) go to a companion absolute pointer with BTN_RIGHT only: it jumps to the touch's
// position for the press, so the click lands where the finger is. (A button-only device would
// click wherever the desktop's pointer happens to be, and on Wayland a touch does not move it.)
#include <cstdint>
#include <memory>
#include <string>

#include "common/expected.h"
#include "tools/kvd/pointer_backend_output.h"
#include "tools/kvd/uinput_device.h"

namespace kv::kvd {

inline constexpr const char* kTouchscreenRightName = "Korvalen Serial Touchscreen Right Click";
// What the desktop takes the screen's size to be (a 15-inch 4:3 panel): the axes' resolution in
// units per millimetre. Desktops map the device onto a monitor whatever its size.
inline constexpr int kTouchscreenWidthMm = 304;
inline constexpr int kTouchscreenHeightMm = 228;

class UinputTouchscreen : public PointerBackendOutput {
public:
    // Why not, when /dev/uinput cannot be used.
    static Expected<std::unique_ptr<UinputTouchscreen>> create();
    ~UinputTouchscreen() override;
    UinputTouchscreen(const UinputTouchscreen&) = delete;
    UinputTouchscreen& operator=(const UinputTouchscreen&) = delete;

    // /dev/input/eventN of the touchscreen and of its right-click companion ("" when not told).
    std::string devnode() const;
    std::string rightDevnode() const;

    void move(uint16_t x, uint16_t y) override;
    void button(host::PointerButton button, bool down) override;
    void flush() override;

private:
    UinputTouchscreen(std::unique_ptr<UinputDevice> touch, std::unique_ptr<UinputDevice> right);
    void writeTouchPosition();
    void writeRightPosition();

    std::unique_ptr<UinputDevice> touch_, right_;
    uint16_t x_ = 0, y_ = 0;  // the last position: where the next contact or right press lands
    bool touching_ = false, rightDown_ = false;
    bool touchChanged_ = false, rightChanged_ = false;
    int trackingId_ = 0;
};

}  // namespace kv::kvd
