#include "platform/host/pointer_translation.h"

#include <algorithm>

namespace kv::host {

namespace {

// mouse_event flags of the event procedure and button values of the VMD post.
constexpr uint32_t kMove = 0x0001, kAbsolute = 0x8000;
constexpr uint32_t kLeftDown = 0x0002, kLeftUp = 0x0004, kRightDown = 0x0008, kRightUp = 0x0010;
constexpr uint32_t kPostLeft = 0x20, kPostRight = 0x08;

uint16_t clampPosition(uint32_t v) {
    return uint16_t(std::min<uint32_t>(v, 0xFFFF));
}

void setButton(Translation& t, PointerButton b, bool down) {
    bool& held = b == PointerButton::Left ? t.held.left : t.held.right;
    if (held == down) return;
    held = down;
    t.actions.push_back({down ? PointerAction::Press : PointerAction::Release, b});
}

}  // namespace

Translation translatePost(ButtonsHeld held, uint32_t x, uint32_t y, uint32_t buttons) {
    Translation t{held, {}};
    t.actions.push_back({PointerAction::Move, PointerButton::Left, clampPosition(x), clampPosition(y)});
    // Releases before presses: a post that swaps buttons never holds both.
    if (!(buttons & kPostLeft)) setButton(t, PointerButton::Left, false);
    if (!(buttons & kPostRight)) setButton(t, PointerButton::Right, false);
    if (buttons & kPostLeft) setButton(t, PointerButton::Left, true);
    if (buttons & kPostRight) setButton(t, PointerButton::Right, true);
    return t;
}

Translation translateEvent(ButtonsHeld held, uint32_t flags, uint32_t x, uint32_t y) {
    Translation t{held, {}};
    if ((flags & (kMove | kAbsolute)) == (kMove | kAbsolute))
        t.actions.push_back({PointerAction::Move, PointerButton::Left, clampPosition(x), clampPosition(y)});
    if (flags & kLeftDown) setButton(t, PointerButton::Left, true);
    if (flags & kLeftUp) setButton(t, PointerButton::Left, false);
    if (flags & kRightDown) setButton(t, PointerButton::Right, true);
    if (flags & kRightUp) setButton(t, PointerButton::Right, false);
    return t;
}

int scaleToPixels(uint16_t position, int origin, int extent) {
    if (extent <= 0) return origin;
    return origin + int((int64_t(position) * extent) >> 16);
}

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
