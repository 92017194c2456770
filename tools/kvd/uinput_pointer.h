#pragma once
// An absolute pointer on the Linux desktop, made through uinput with libevdev: ABS_X and ABS_Y
// 0..65535 with BTN_LEFT and BTN_RIGHT, as a virtual machine's tablet looks to a desktop.
#include <memory>
#include <string>

#include "platform/host/pointer_sink.h"

struct libevdev;
struct libevdev_uinput;

namespace kv::kvd {

class UinputPointer : public host::PointerSink {
public:
    // Null (with why) when /dev/uinput cannot be used.
    static std::unique_ptr<UinputPointer> create(std::string& why);
    ~UinputPointer() override;

    void post(uint32_t x, uint32_t y, uint32_t buttons) override;
    void event(uint32_t flags, uint32_t x, uint32_t y) override;

private:
    UinputPointer(libevdev* dev, libevdev_uinput* uidev) : dev_(dev), uidev_(uidev) {}
    void move(uint32_t x, uint32_t y);
    void button(unsigned code, bool down);
    void sync();

    libevdev* dev_;
    libevdev_uinput* uidev_;
    bool left_ = false, right_ = false;
};

}  // namespace kv::kvd
