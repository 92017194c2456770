/*
 * Turns each pointer delivery of the driver into a Translation that starts from the buttons held
 * before it. Moves are clamped to 0..65535, and a button action is recorded only when the button's
 * state really changes. TranslatingPointer keeps the held state between deliveries and passes it
 * to the translate functions. It then replays the resulting actions in order to its PointerOutput
 * and ends each delivery with one flush.
 */
#include "platform/host/pointer_translation.h"

#include <algorithm>

#include "driver/decoder.h"

namespace kv::host {

namespace {

// The event procedure's mouse_event flags and the VMD post's button values, as the driver sends them.
using driver::kButtonLeft, driver::kButtonRight;
using driver::kMouseAbsolute, driver::kMouseMove;
using driver::kMouseLeftDown, driver::kMouseLeftUp, driver::kMouseRightDown, driver::kMouseRightUp;

// Positions above 0xFFFF are pinned to the last value rather than wrapped: 70000 becomes 65535.
uint16_t clampPosition(uint32_t v) {
    return uint16_t(std::min<uint32_t>(v, 0xFFFF));
}

// Records an action and updates t.held only on a change, so pressing a held button or releasing a
// free one leaves both untouched.
void setButton(Translation& t, PointerButton b, bool down) {
    bool& held = b == PointerButton::Left ? t.held.left : t.held.right;
    if (held == down) return;
    held = down;
    t.actions.push_back({down ? PointerAction::Press : PointerAction::Release, b});
}

}  // namespace

Translation translatePost(ButtonsHeld held, uint32_t x, uint32_t y, uint32_t buttons) {
    Translation t{held, {}};
    // The move always comes first, so a button released by this post is released at its new
    // position; the button field of a Move is not read.
    t.actions.push_back({PointerAction::Move, PointerButton::Left, clampPosition(x), clampPosition(y)});
    // Releases before presses: a post that swaps buttons never holds both.
    if (!(buttons & kButtonLeft)) setButton(t, PointerButton::Left, false);
    if (!(buttons & kButtonRight)) setButton(t, PointerButton::Right, false);
    if (buttons & kButtonLeft) setButton(t, PointerButton::Left, true);
    if (buttons & kButtonRight) setButton(t, PointerButton::Right, true);
    return t;
}

Translation translateEvent(ButtonsHeld held, uint32_t flags, uint32_t x, uint32_t y) {
    Translation t{held, {}};
    // Both bits are needed (0x8001): a button-only call such as 0x0002 carries 0, 0 and must not
    // move the pointer.
    if ((flags & (kMouseMove | kMouseAbsolute)) == (kMouseMove | kMouseAbsolute))
        t.actions.push_back({PointerAction::Move, PointerButton::Left, clampPosition(x), clampPosition(y)});
    // Down is checked before up for each button, so a call with both flags on a free left button
    // presses and then releases it.
    if (flags & kMouseLeftDown) setButton(t, PointerButton::Left, true);
    if (flags & kMouseLeftUp) setButton(t, PointerButton::Left, false);
    if (flags & kMouseRightDown) setButton(t, PointerButton::Right, true);
    if (flags & kMouseRightUp) setButton(t, PointerButton::Right, false);
    return t;
}

// Scales by extent/65536 with a floor: for extent 1920, position 32768 gives origin + 960 and
// 65535 gives origin + 1919. An empty or negative extent gives the origin.
int scaleToPixels(uint16_t position, int origin, int extent) {
    if (extent <= 0) return origin;
    return origin + int((int64_t(position) * extent) >> 16);
}

// held_ is taken even when there are no actions; only translateEvent can produce none, and then
// there is no flush.
void TranslatingPointer::write(const Translation& t) {
    held_ = t.held;
    if (t.actions.empty()) return;
    for (const PointerAction& a : t.actions) {
        if (a.kind == PointerAction::Move)
            output_.move(a.x, a.y);
        else
            output_.button(a.button, a.kind == PointerAction::Press);
    }
    output_.flush();
}

}  // namespace kv::host
