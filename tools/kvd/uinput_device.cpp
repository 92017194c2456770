/*
 * Wraps a libevdev description and the uinput device made from it. describe() sets the shared
 * identity and the event types. The caller then enables codes through description(), create()
 * makes the kernel device, and write() sends events to it. The destructor destroys the uinput
 * device before freeing the description.
 */
#include "tools/kvd/uinput_device.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <cstring>

namespace kv::kvd {

Expected<std::unique_ptr<UinputDevice>> UinputDevice::describe(const char* name) {
    libevdev* dev = libevdev_new();
    // Nothing has been allocated on this path.
    if (!dev) return Unexpected{"cannot describe the input device: out of memory"};
    libevdev_set_name(dev, name);
    libevdev_set_id_bustype(dev, BUS_RS232);
    libevdev_set_id_vendor(dev, kUinputVendor);
    libevdev_set_id_product(dev, kUinputProduct);
    libevdev_set_id_version(dev, kUinputVersion);
    libevdev_enable_event_type(dev, EV_SYN);
    libevdev_enable_event_type(dev, EV_ABS);
    libevdev_enable_event_type(dev, EV_KEY);
    return std::unique_ptr<UinputDevice>(new UinputDevice(dev));
}

UinputDevice::~UinputDevice() {
    if (uidev_) libevdev_uinput_destroy(uidev_);
    libevdev_free(dev_);
}

Expected<void> UinputDevice::create() {
    // Managed mode has libevdev open /dev/uinput itself; a failure returns a negative errno, hence
    // strerror(-rc).
    const int rc = libevdev_uinput_create_from_device(dev_, LIBEVDEV_UINPUT_OPEN_MANAGED, &uidev_);
    if (rc == 0) return {};
    // Kept null after a failure so the destructor skips it.
    uidev_ = nullptr;
    return Unexpected{std::string("/dev/uinput: ") + std::strerror(-rc)};
}

std::string UinputDevice::devnode() const {
    const char* node = libevdev_uinput_get_devnode(uidev_);
    return node ? node : "";
}

void UinputDevice::write(unsigned type, unsigned code, int value) {
    libevdev_uinput_write_event(uidev_, type, code, value);
}

}  // namespace kv::kvd
