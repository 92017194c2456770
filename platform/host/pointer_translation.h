#pragma once
// The driver's pointer deliveries (VMD posts and calls of the system pointer driver's event
// procedure) turned once into what every desktop back end understands: an absolute position in
// 0..65535 and button presses and releases. Back ends only write these actions.
#include <cstdint>
#include <vector>

#include "platform/host/pointer_sink.h"

namespace kv::host {

enum class PointerButton : uint8_t { Left, Right };

struct PointerAction {
    enum Kind : uint8_t { Move, Press, Release } kind;
    PointerButton button = PointerButton::Left;  // Press and Release
    uint16_t x = 0, y = 0;                       // Move: 0..65535 on each axis
    bool operator==(const PointerAction&) const = default;
};

struct ButtonsHeld {
    bool left = false, right = false;
    bool operator==(const ButtonsHeld&) const = default;
};

struct Translation {
    ButtonsHeld held;  // the buttons held after the delivery
    std::vector<PointerAction> actions;
};

// VMD_Post_Absolute_Pointer_Message: the pointer goes to (x, y), then each button takes the
// state the post gives it (0x20 left, 0x08 right): a release happens where the post moved to.
Translation translatePost(ButtonsHeld held, uint32_t x, uint32_t y, uint32_t buttons);
// The event procedure's mouse_event flags: a move only when absolute (0x8001; the button calls
// carry position 0, 0, which is no position), then the button changes in flag order. A press of a
// held button or a release of a free one is no action.
Translation translateEvent(ButtonsHeld held, uint32_t flags, uint32_t x, uint32_t y);

// A position 0..65535 on an axis of `extent` pixels starting at `origin`: 0 is the first pixel,
// 65535 the last, 32768 the middle one of an even extent.
int scaleToPixels(uint16_t position, int origin, int extent);

// Where a back end writes the actions.
class PointerOutput {
public:
    virtual ~PointerOutput() = default;
    virtual void move(uint16_t x, uint16_t y) = 0;
    virtual void button(PointerButton button, bool down) = 0;
    // The end of one delivery (a report for uinput, a flush for X).
    virtual void flush() = 0;
};

// The pointer sink of the driver host in front of a back end.
class TranslatingPointer : public PointerSink {
public:
    explicit TranslatingPointer(PointerOutput& output) : output_(output) {}
    void post(uint32_t x, uint32_t y, uint32_t buttons) override {
        write(translatePost(held_, x, y, buttons));
    }
    void event(uint32_t flags, uint32_t x, uint32_t y) override { write(translateEvent(held_, flags, x, y)); }

private:
    void write(const Translation& t);
    PointerOutput& output_;
    ButtonsHeld held_;
};

}  // namespace kv::host
