#pragma once
// One of kvd's virtual input devices, made through uinput with libevdev: the identity they all
// show to evtest, libinput and udev, their making, and the events written to them.
#include <cstdint>
#include <memory>
#include <string>

#include "common/expected.h"

struct libevdev;
struct libevdev_uinput;

namespace kv::kvd {

inline constexpr const char* kUinputName = "Korvalen Serial Touchscreen";
inline constexpr uint16_t kUinputVendor = 0x4B56;  // "KV"
inline constexpr uint16_t kUinputProduct = 0x3509;
inline constexpr uint16_t kUinputVersion = 0x0301;

class UinputDevice {
public:
    // A device named name with our identity and the event types SYN, ABS and KEY, not made yet:
    // the caller adds its codes to description(), then makes it. Why not when out of memory.
    static Expected<std::unique_ptr<UinputDevice>> describe(const char* name);
    ~UinputDevice();
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    libevdev* description() { return dev_; }
    // Makes the device as described; why not when uinput refuses.
    Expected<void> create();
    // /dev/input/eventN of the made device ("" when the system does not tell).
    std::string devnode() const;
    void write(unsigned type, unsigned code, int value);

private:
    explicit UinputDevice(libevdev* dev) : dev_(dev) {}
    libevdev* dev_;
    libevdev_uinput* uidev_ = nullptr;
};

}  // namespace kv::kvd
