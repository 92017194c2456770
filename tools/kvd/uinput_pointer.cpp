/*
 * Builds an absolute pointer device. It describes a UinputDevice under the shared name, enables
 * ABS_X and ABS_Y over 0..65535 with the left and right buttons, marks it a pointer, and makes it.
 * move() and button() only write events; evdev readers apply them at the SYN_REPORT that flush()
 * writes, so each batch ends with flush().
 */
#include "tools/kvd/uinput_pointer.h"

#include <libevdev/libevdev.h>

namespace kv::kvd {

Expected<std::unique_ptr<UinputPointer>> UinputPointer::create() {
    auto described = UinputDevice::describe(kUinputName);
    if (!described) return Unexpected{described.why()};
    std::unique_ptr<UinputDevice> device = described.take();
    libevdev* dev = device->description();
    input_absinfo axis{};
    axis.minimum = 0;
    axis.maximum = 65535;
    libevdev_enable_event_code(dev, EV_ABS, ABS_X, &axis);
    libevdev_enable_event_code(dev, EV_ABS, ABS_Y, &axis);
    libevdev_enable_event_code(dev, EV_KEY, BTN_LEFT, nullptr);
    libevdev_enable_event_code(dev, EV_KEY, BTN_RIGHT, nullptr);
    libevdev_enable_property(dev, INPUT_PROP_POINTER);
    // On failure, device goes out of scope here, freeing its description.
    if (auto made = device->create(); !made) return Unexpected{made.why()};
    return std::unique_ptr<UinputPointer>(new UinputPointer(std::move(device)));
}

std::string UinputPointer::devnode() const {
    return device_->devnode();
}

void UinputPointer::move(uint16_t x, uint16_t y) {
    device_->write(EV_ABS, ABS_X, x);
    device_->write(EV_ABS, ABS_Y, y);
}

void UinputPointer::button(host::PointerButton button, bool down) {
    // Any button other than Left is sent as BTN_RIGHT.
    device_->write(EV_KEY, button == host::PointerButton::Left ? BTN_LEFT : BTN_RIGHT, down ? 1 : 0);
}

void UinputPointer::flush() {
    device_->write(EV_SYN, SYN_REPORT, 0);
}

}  // namespace kv::kvd
