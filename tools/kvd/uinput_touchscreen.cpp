#include "tools/kvd/uinput_touchscreen.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <cstring>

#include "tools/kvd/uinput_pointer.h"

namespace kv::kvd {

namespace {
constexpr int kAxisMax = 65535;

input_absinfo axis(int millimetres) {
    input_absinfo a{};
    a.minimum = 0;
    a.maximum = kAxisMax;
    a.resolution = (kAxisMax + 1) / millimetres;
    return a;
}

libevdev* describe(const char* name) {
    libevdev* dev = libevdev_new();
    if (!dev) return nullptr;
    libevdev_set_name(dev, name);
    libevdev_set_id_bustype(dev, BUS_RS232);
    libevdev_set_id_vendor(dev, kUinputVendor);
    libevdev_set_id_product(dev, kUinputProduct);
    libevdev_set_id_version(dev, kUinputVersion);
    libevdev_enable_event_type(dev, EV_SYN);
    libevdev_enable_event_type(dev, EV_ABS);
    libevdev_enable_event_type(dev, EV_KEY);
    return dev;
}
}  // namespace

struct UinputTouchscreen::Device {
    libevdev* dev = nullptr;
    libevdev_uinput* uidev = nullptr;
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() {
        if (uidev) libevdev_uinput_destroy(uidev);
        if (dev) libevdev_free(dev);
    }
    // Makes the device described by dev; why not when uinput refuses.
    Expected<void> create() {
        int rc = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &uidev);
        if (rc == 0) return {};
        uidev = nullptr;
        return Unexpected{std::string("/dev/uinput: ") + std::strerror(-rc)};
    }
    std::string devnode() const {
        const char* node = libevdev_uinput_get_devnode(uidev);
        return node ? node : "";
    }
    void write(unsigned type, unsigned code, int value) {
        libevdev_uinput_write_event(uidev, type, code, value);
    }
};

Expected<std::unique_ptr<UinputTouchscreen>> UinputTouchscreen::create() {
    auto touch = std::make_unique<Device>();
    auto right = std::make_unique<Device>();
    touch->dev = describe(kUinputName);
    right->dev = describe(kTouchscreenRightName);
    if (!touch->dev || !right->dev) return Unexpected{"cannot describe the input device: out of memory"};
    // One contact, in both the single-touch and the multi-touch (slot) protocol.
    const input_absinfo x = axis(kTouchscreenWidthMm), y = axis(kTouchscreenHeightMm);
    input_absinfo slot{};  // slot 0 only
    input_absinfo tracking{};
    tracking.maximum = 0xFFFF;
    libevdev_enable_event_code(touch->dev, EV_ABS, ABS_X, &x);
    libevdev_enable_event_code(touch->dev, EV_ABS, ABS_Y, &y);
    libevdev_enable_event_code(touch->dev, EV_ABS, ABS_MT_SLOT, &slot);
    libevdev_enable_event_code(touch->dev, EV_ABS, ABS_MT_TRACKING_ID, &tracking);
    libevdev_enable_event_code(touch->dev, EV_ABS, ABS_MT_POSITION_X, &x);
    libevdev_enable_event_code(touch->dev, EV_ABS, ABS_MT_POSITION_Y, &y);
    libevdev_enable_event_code(touch->dev, EV_KEY, BTN_TOUCH, nullptr);
    libevdev_enable_property(touch->dev, INPUT_PROP_DIRECT);
    // The companion: an absolute pointer over the same area with the right button only.
    libevdev_enable_event_code(right->dev, EV_ABS, ABS_X, &x);
    libevdev_enable_event_code(right->dev, EV_ABS, ABS_Y, &y);
    libevdev_enable_event_code(right->dev, EV_KEY, BTN_RIGHT, nullptr);
    libevdev_enable_property(right->dev, INPUT_PROP_POINTER);
    if (auto made = touch->create(); !made) return Unexpected{made.why()};
    if (auto made = right->create(); !made) return Unexpected{made.why()};
    return std::unique_ptr<UinputTouchscreen>(new UinputTouchscreen(std::move(touch), std::move(right)));
}

UinputTouchscreen::UinputTouchscreen(std::unique_ptr<Device> touch, std::unique_ptr<Device> right)
    : touch_(std::move(touch)), right_(std::move(right)) {}

UinputTouchscreen::~UinputTouchscreen() = default;

std::string UinputTouchscreen::devnode() const {
    return touch_->devnode();
}

std::string UinputTouchscreen::rightDevnode() const {
    return right_->devnode();
}

void UinputTouchscreen::writeTouchPosition() {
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
        if (down == rightDown_) return;
        rightDown_ = down;
        if (down) writeRightPosition();
        right_->write(EV_KEY, BTN_RIGHT, down ? 1 : 0);
        rightChanged_ = true;
        return;
    }
    if (down == touching_) return;
    touching_ = down;
    touch_->write(EV_ABS, ABS_MT_SLOT, 0);
    if (down) {
        touch_->write(EV_ABS, ABS_MT_TRACKING_ID, trackingId_);
        trackingId_ = (trackingId_ + 1) & 0xFFFF;
        writeTouchPosition();
    } else {
        touch_->write(EV_ABS, ABS_MT_TRACKING_ID, -1);
    }
    touch_->write(EV_KEY, BTN_TOUCH, down ? 1 : 0);
    touchChanged_ = true;
}

void UinputTouchscreen::flush() {
    if (touchChanged_) touch_->write(EV_SYN, SYN_REPORT, 0);
    if (rightChanged_) right_->write(EV_SYN, SYN_REPORT, 0);
    touchChanged_ = rightChanged_ = false;
}

}  // namespace kv::kvd
