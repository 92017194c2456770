/*
 * Drives two uinput devices as one pointer output: a single-contact direct touchscreen for the
 * left button, and a companion absolute pointer with only BTN_RIGHT for the right. move() records
 * the position and forwards it only to a device whose contact or button is down. button() opens or
 * closes the contact, or presses the companion. Both mark the devices they touched as changed, and
 * flush() writes SYN_REPORT only to those, so one flush closes each batch.
 */
#include "tools/kvd/uinput_touchscreen.h"

#include <libevdev/libevdev.h>

#include "tools/kvd/uinput_device.h"

namespace kv::kvd {

namespace {
constexpr int kAxisMax = 65535;

// Resolution is units per millimetre. For example, width 304 gives 65536 / 304 = 215 and height
// 228 gives 287, both truncated.
input_absinfo axis(int millimetres) {
    input_absinfo a{};
    a.minimum = 0;
    a.maximum = kAxisMax;
    a.resolution = (kAxisMax + 1) / millimetres;
    return a;
}

}  // namespace

Expected<std::unique_ptr<UinputTouchscreen>> UinputTouchscreen::create() {
    auto describedTouch = UinputDevice::describe(kUinputName);
    if (!describedTouch) return Unexpected{describedTouch.why()};
    // Both are described before either is made, so a failure here leaves no kernel device behind.
    auto describedRight = UinputDevice::describe(kTouchscreenRightName);
    if (!describedRight) return Unexpected{describedRight.why()};
    std::unique_ptr<UinputDevice> touch = describedTouch.take();
    std::unique_ptr<UinputDevice> right = describedRight.take();
    libevdev* touchDev = touch->description();
    libevdev* rightDev = right->description();
    // One contact, in both the single-touch and the multi-touch (slot) protocol.
    const input_absinfo x = axis(kTouchscreenWidthMm), y = axis(kTouchscreenHeightMm);
    // A minimum and maximum of 0 give the single slot 0.
    input_absinfo slot{};  // slot 0 only
    input_absinfo tracking{};
    // Tracking IDs run from 0 to 0xFFFF, matching the wrap in button().
    tracking.maximum = 0xFFFF;
    libevdev_enable_event_code(touchDev, EV_ABS, ABS_X, &x);
    libevdev_enable_event_code(touchDev, EV_ABS, ABS_Y, &y);
    libevdev_enable_event_code(touchDev, EV_ABS, ABS_MT_SLOT, &slot);
    libevdev_enable_event_code(touchDev, EV_ABS, ABS_MT_TRACKING_ID, &tracking);
    libevdev_enable_event_code(touchDev, EV_ABS, ABS_MT_POSITION_X, &x);
    libevdev_enable_event_code(touchDev, EV_ABS, ABS_MT_POSITION_Y, &y);
    libevdev_enable_event_code(touchDev, EV_KEY, BTN_TOUCH, nullptr);
    libevdev_enable_property(touchDev, INPUT_PROP_DIRECT);
    // The companion: an absolute pointer over the same area with the right button only.
    libevdev_enable_event_code(rightDev, EV_ABS, ABS_X, &x);
    libevdev_enable_event_code(rightDev, EV_ABS, ABS_Y, &y);
    libevdev_enable_event_code(rightDev, EV_KEY, BTN_RIGHT, nullptr);
    libevdev_enable_property(rightDev, INPUT_PROP_POINTER);
    if (auto made = touch->create(); !made) return Unexpected{made.why()};
    // If the companion is refused, touch is destroyed on return, along with the device already
    // made.
    if (auto made = right->create(); !made) return Unexpected{made.why()};
    return std::unique_ptr<UinputTouchscreen>(new UinputTouchscreen(std::move(touch), std::move(right)));
}

UinputTouchscreen::UinputTouchscreen(std::unique_ptr<UinputDevice> touch, std::unique_ptr<UinputDevice> right)
    : touch_(std::move(touch)), right_(std::move(right)) {}

UinputTouchscreen::~UinputTouchscreen() = default;

std::string UinputTouchscreen::devnode() const {
    return touch_->devnode();
}

std::string UinputTouchscreen::rightDevnode() const {
    return right_->devnode();
}

void UinputTouchscreen::writeTouchPosition() {
    // Writes the multi-touch and the single-touch axes, so readers of either protocol see the
    // contact move. Only slot 0 exists, so the slot chosen in button() still holds.
    touch_->write(EV_ABS, ABS_MT_POSITION_X, x_);
    touch_->write(EV_ABS, ABS_MT_POSITION_Y, y_);
    touch_->write(EV_ABS, ABS_X, x_);
    touch_->write(EV_ABS, ABS_Y, y_);
    touchChanged_ = true;
}

void UinputTouchscreen::writeRightPosition() {
    right_->write(EV_ABS, ABS_X, x_);
    right_->write(EV_ABS, ABS_Y, y_);
    rightChanged_ = true;
}

// A touchscreen has no hover: a move without a contact only sets where the next one lands.
void UinputTouchscreen::move(uint16_t x, uint16_t y) {
    x_ = x;
    y_ = y;
    if (touching_) writeTouchPosition();
    if (rightDown_) writeRightPosition();
}

void UinputTouchscreen::button(host::PointerButton button, bool down) {
    if (button == host::PointerButton::Right) {
        // A repeated press or release is ignored, so BTN_RIGHT only toggles.
        if (down == rightDown_) return;
        rightDown_ = down;
        // Jumps to the last position in the same frame as the press. For example, after
        // move(100,200) a right press writes ABS_X 100, ABS_Y 200 and BTN_RIGHT 1.
        if (down) writeRightPosition();
        right_->write(EV_KEY, BTN_RIGHT, down ? 1 : 0);
        rightChanged_ = true;
        return;
    }
    // The same duplicate guard applies to the contact.
    if (down == touching_) return;
    touching_ = down;
    // Selects slot 0 before its tracking ID is set.
    touch_->write(EV_ABS, ABS_MT_SLOT, 0);
    if (down) {
        touch_->write(EV_ABS, ABS_MT_TRACKING_ID, trackingId_);
        // Each contact gets a new ID, and 65535 is followed by 0. A release writes -1 to end the
        // contact.
        trackingId_ = (trackingId_ + 1) & 0xFFFF;
        writeTouchPosition();
    } else {
        touch_->write(EV_ABS, ABS_MT_TRACKING_ID, -1);
    }
    // BTN_TOUCH mirrors the contact for single-touch readers.
    touch_->write(EV_KEY, BTN_TOUCH, down ? 1 : 0);
    touchChanged_ = true;
}

void UinputTouchscreen::flush() {
    if (touchChanged_) touch_->write(EV_SYN, SYN_REPORT, 0);
    if (rightChanged_) right_->write(EV_SYN, SYN_REPORT, 0);
    // Cleared together, so a flush with nothing changed writes nothing.
    touchChanged_ = rightChanged_ = false;
}

}  // namespace kv::kvd
