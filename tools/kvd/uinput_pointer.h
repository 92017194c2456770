#pragma once
// An absolute pointer on the Linux desktop, made through uinput with libevdev: ABS_X and ABS_Y
// 0..65535 with BTN_LEFT and BTN_RIGHT, as a virtual machine's tablet looks to a desktop (libinput
// and X take it for an absolute mouse, not a touch screen, so no gestures get in the way).
#include <cstdint>
#include <memory>
#include <string>

#include "common/expected.h"
#include "platform/host/pointer_translation.h"

struct libevdev;
struct libevdev_uinput;

namespace kv::kvd {

// How the device shows itself to evtest, libinput and udev.
inline constexpr const char* kUinputName = "Korvalen Serial Touchscreen";
inline constexpr uint16_t kUinputVendor = 0x4B56;  // "KV"
inline constexpr uint16_t kUinputProduct = 0x3509;
inline constexpr uint16_t kUinputVersion = 0x0301;

class UinputPointer : public host::PointerOutput {
public:
    // Why not, when /dev/uinput cannot be used.
    static Expected<std::unique_ptr<UinputPointer>> create();
    ~UinputPointer() override;
    UinputPointer(const UinputPointer&) = delete;
    UinputPointer& operator=(const UinputPointer&) = delete;

    // /dev/input/eventN of the new device ("" when the system does not tell).
    std::string devnode() const;

    void move(uint16_t x, uint16_t y) override;
    void button(host::PointerButton button, bool down) override;
    void flush() override;

private:
    UinputPointer(libevdev* dev, libevdev_uinput* uidev) : dev_(dev), uidev_(uidev) {}
    libevdev* dev_;
    libevdev_uinput* uidev_;
};

}  // namespace kv::kvd
