#pragma once
// Where the pointer deliveries of the driver go: the desktop pointer (pointer_translation.h) or a test.
#include <cstdint>

namespace kv::host {

class PointerSink {
public:
    virtual ~PointerSink() = default;
    // VMD_Post_Absolute_Pointer_Message: position in 0..65535, buttons 0x20 left / 0x08 right.
    virtual void post(uint32_t x, uint32_t y, uint32_t buttons) = 0;
    // A call of the system pointer driver's event procedure: mouse_event flags in EAX
    // (0x0001 move, 0x8000 absolute, 0x0002/0x0004 left down/up, 0x0008/0x0010 right down/up).
    virtual void event(uint32_t flags, uint32_t x, uint32_t y) = 0;
};

}  // namespace kv::host
