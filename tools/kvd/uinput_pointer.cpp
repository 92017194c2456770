#include "tools/kvd/uinput_pointer.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <cstring>

namespace kv::kvd {

std::unique_ptr<UinputPointer> UinputPointer::create(std::string& why) {
    libevdev* dev = libevdev_new();
    libevdev_set_name(dev, "Korvalen touch screen");
    input_absinfo axis{};
    axis.minimum = 0;
    axis.maximum = 65535;
    libevdev_enable_event_type(dev, EV_ABS);
    libevdev_enable_event_code(dev, EV_ABS, ABS_X, &axis);
    libevdev_enable_event_code(dev, EV_ABS, ABS_Y, &axis);
    libevdev_enable_event_type(dev, EV_KEY);
    libevdev_enable_event_code(dev, EV_KEY, BTN_LEFT, nullptr);
    libevdev_enable_event_code(dev, EV_KEY, BTN_RIGHT, nullptr);
    libevdev_enable_event_type(dev, EV_SYN);
    libevdev_uinput* uidev = nullptr;
    int rc = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &uidev);
    if (rc != 0) {
        why = std::strerror(-rc);
        libevdev_free(dev);
        return nullptr;
    }
    return std::unique_ptr<UinputPointer>(new UinputPointer(dev, uidev));
}

UinputPointer::~UinputPointer() {
    libevdev_uinput_destroy(uidev_);
    libevdev_free(dev_);
}

void UinputPointer::move(uint32_t x, uint32_t y) {
    libevdev_uinput_write_event(uidev_, EV_ABS, ABS_X, int(x));
    libevdev_uinput_write_event(uidev_, EV_ABS, ABS_Y, int(y));
}

void UinputPointer::button(unsigned code, bool down) {
    bool& state = code == BTN_LEFT ? left_ : right_;
    if (state == down) return;
    state = down;
    libevdev_uinput_write_event(uidev_, EV_KEY, code, down ? 1 : 0);
}

void UinputPointer::sync() { libevdev_uinput_write_event(uidev_, EV_SYN, SYN_REPORT, 0); }

void UinputPointer::post(uint32_t x, uint32_t y, uint32_t buttons) {
    move(x, y);
    button(BTN_LEFT, buttons & 0x20);
    button(BTN_RIGHT, buttons & 0x08);
    sync();
}

void UinputPointer::event(uint32_t flags, uint32_t x, uint32_t y) {
    if (flags & 0x0001) move(x, y);
    if (flags & 0x0002) button(BTN_LEFT, true);
    if (flags & 0x0004) button(BTN_LEFT, false);
    if (flags & 0x0008) button(BTN_RIGHT, true);
    if (flags & 0x0010) button(BTN_RIGHT, false);
    sync();
}

}  // namespace kv::kvd
