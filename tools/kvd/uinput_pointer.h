#pragma once
// An absolute pointer on the Linux desktop, made through uinput with libevdev: ABS_X and ABS_Y
// 0..65535 with BTN_LEFT and BTN_RIGHT, as a virtual machine's tablet looks to a desktop (libinput
// and X take it for an absolute mouse, not a touch screen, so no gestures get in the way).
#include <cstdint>
#include <memory>
#include <string>

#include "common/expected.h"
#include "tools/kvd/pointer_backend_output.h"
#include "tools/kvd/uinput_device.h"

namespace kv::kvd {

class UinputPointer : public PointerBackendOutput {
public:
    // Why not, when /dev/uinput cannot be used.
    static Expected<std::unique_ptr<UinputPointer>> create();
    ~UinputPointer() override = default;
    UinputPointer(const UinputPointer&) = delete;
    UinputPointer& operator=(const UinputPointer&) = delete;

    // /dev/input/eventN of the new device ("" when the system does not tell).
    std::string devnode() const;

    void move(uint16_t x, uint16_t y) override;
    void button(host::PointerButton button, bool down) override;
    void flush() override;

private:
    explicit UinputPointer(std::unique_ptr<UinputDevice> device) : device_(std::move(device)) {}
    std::unique_ptr<UinputDevice> device_;
};

}  // namespace kv::kvd
