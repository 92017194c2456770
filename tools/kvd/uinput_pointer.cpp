#include "tools/kvd/uinput_pointer.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <cstring>

namespace kv::kvd {

Expected<std::unique_ptr<UinputPointer>> UinputPointer::create() {
    libevdev* dev = libevdev_new();
    if (!dev) return Unexpected{"cannot describe the input device: out of memory"};
    libevdev_set_name(dev, kUinputName);
    libevdev_set_id_bustype(dev, BUS_RS232);
    libevdev_set_id_vendor(dev, kUinputVendor);
    libevdev_set_id_product(dev, kUinputProduct);
    libevdev_set_id_version(dev, kUinputVersion);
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
    libevdev_enable_property(dev, INPUT_PROP_POINTER);
    libevdev_uinput* uidev = nullptr;
    int rc = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &uidev);
    if (rc != 0) {
        libevdev_free(dev);
        return Unexpected{std::string("/dev/uinput: ") + std::strerror(-rc)};
    }
    return std::unique_ptr<UinputPointer>(new UinputPointer(dev, uidev));
}

UinputPointer::~UinputPointer() {
    libevdev_uinput_destroy(uidev_);
    libevdev_free(dev_);
}

std::string UinputPointer::devnode() const {
    const char* node = libevdev_uinput_get_devnode(uidev_);
    return node ? node : "";
}

void UinputPointer::move(uint16_t x, uint16_t y) {
    libevdev_uinput_write_event(uidev_, EV_ABS, ABS_X, x);
    libevdev_uinput_write_event(uidev_, EV_ABS, ABS_Y, y);
}

void UinputPointer::button(host::PointerButton button, bool down) {
    libevdev_uinput_write_event(uidev_, EV_KEY, button == host::PointerButton::Left ? BTN_LEFT : BTN_RIGHT,
                                down ? 1 : 0);
}

void UinputPointer::flush() {
    libevdev_uinput_write_event(uidev_, EV_SYN, SYN_REPORT, 0);
}

}  // namespace kv::kvd
