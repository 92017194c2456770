// What the desktop gets from the driver's deliveries: each case is the sequence of posts or
// event-procedure calls the driver makes in one situation, and the moves and button changes a
// back end must write for it.
#include "platform/host/pointer_translation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kv::host {

void PrintTo(const PointerAction& a, std::ostream* os) {
    const char* b = a.button == PointerButton::Left ? "left" : "right";
    switch (a.kind) {
        case PointerAction::Move:
            *os << "move(" << a.x << "," << a.y << ")";
            break;
        case PointerAction::Press:
            *os << "press(" << b << ")";
            break;
        case PointerAction::Release:
            *os << "release(" << b << ")";
            break;
    }
}

namespace {

struct Delivery {
    enum { Post, Event } kind;
    uint32_t a, b, c;  // post: x, y, buttons; event: flags, x, y
};
Delivery post(uint32_t x, uint32_t y, uint32_t buttons) {
    return {Delivery::Post, x, y, buttons};
}
Delivery event(uint32_t flags, uint32_t x = 0, uint32_t y = 0) {
    return {Delivery::Event, flags, x, y};
}

PointerAction move(uint16_t x, uint16_t y) {
    return {PointerAction::Move, PointerButton::Left, x, y};
}
const PointerAction pressLeft{PointerAction::Press, PointerButton::Left};
const PointerAction releaseLeft{PointerAction::Release, PointerButton::Left};
const PointerAction pressRight{PointerAction::Press, PointerButton::Right};
const PointerAction releaseRight{PointerAction::Release, PointerButton::Right};

struct Case {
    std::string name;
    std::vector<Delivery> deliveries;
    std::vector<PointerAction> expected;
    ButtonsHeld heldAfter;
};

const Case kCases[] = {
    {"DirectPathTouchMovesThenHoldsLeftThenReleasesAtRawPoint",
     {post(16384, 32768, 0), post(17408, 33792, 0x20), post(17408, 33792, 0)},
     {move(16384, 32768), move(17408, 33792), pressLeft, move(17408, 33792), releaseLeft},
     {}},
    {"DirectPathSwapHoldsRight",
     {post(16384, 32768, 0), post(17408, 33792, 0x08), post(17408, 33792, 0)},
     {move(16384, 32768), move(17408, 33792), pressRight, move(17408, 33792), releaseRight},
     {}},
    {"DirectPathHeldButtonIsNotPressedAgain",
     {post(100, 200, 0x20), post(300, 400, 0x20)},
     {move(100, 200), pressLeft, move(300, 400)},
     {true, false}},
    // With a cursor offset the points are shifted; the release is posted at the unshifted point,
    // so the pointer goes back there and the button comes up there.
    {"DirectPathOffsetReleaseAtTheRawPosition",
     {post(17408 + 640, 33792, 0x20), post(17408, 33792, 0)},
     {move(18048, 33792), pressLeft, move(17408, 33792), releaseLeft},
     {}},
    {"OffsetBeyondTheEdgeStaysOnTheScreen", {post(70000, 0, 0)}, {move(65535, 0)}, {}},
    // Event path: a move, then the button calls, whose registers carry no position.
    {"EventPathLeftClickWhereTheMovePutThePointer",
     {event(0x8001, 32768, 32768), event(0x0002), event(0x8001, 33000, 33100), event(0x0004)},
     {move(32768, 32768), pressLeft, move(33000, 33100), releaseLeft},
     {}},
    {"EventPathSwapOrOneShotRightClick",
     {event(0x8001, 1000, 2000), event(0x0008), event(0x0010)},
     {move(1000, 2000), pressRight, releaseRight},
     {}},
    {"EventPathClickForATouchWhosePointNeverArrived",
     {event(0x0002), event(0x0004)},
     {pressLeft, releaseLeft},
     {}},
    // A one-shot right click armed during a touch: the left button went down, the release event
    // then lifts the right one only.
    {"EventPathRightUpLeavesAHeldLeftButtonAlone",
     {event(0x8001, 10, 20), event(0x0002), event(0x0010)},
     {move(10, 20), pressLeft},
     {true, false}},
    {"RelativeMoveIsNoPosition", {event(0x0001, 5, 5)}, {}, {}},
    {"PostThatSwapsButtonsReleasesFirst",
     {post(10, 10, 0x20), post(20, 20, 0x08)},
     {move(10, 10), pressLeft, move(20, 20), releaseLeft, pressRight},
     {false, true}},
};

class PointerTranslation : public ::testing::TestWithParam<Case> {};

TEST_P(PointerTranslation, WritesTheMovesAndButtonChanges) {
    const Case& c = GetParam();
    ButtonsHeld held;
    std::vector<PointerAction> actions;
    for (const Delivery& d : c.deliveries) {
        Translation t = d.kind == Delivery::Post ? translatePost(held, d.a, d.b, d.c)
                                                 : translateEvent(held, d.a, d.b, d.c);
        held = t.held;
        actions.insert(actions.end(), t.actions.begin(), t.actions.end());
    }
    EXPECT_EQ(actions, c.expected);
    EXPECT_EQ(held, c.heldAfter);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, PointerTranslation, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

struct Scale {
    uint16_t position;
    int origin, extent, pixel;
};

TEST(ScaleToPixels, MapsTheWholeRangeOntoTheArea) {
    const Scale cases[] = {
        {0, 0, 1024, 0},      {32768, 0, 1024, 512}, {65535, 0, 1024, 1023},    {32768, 0, 768, 384},
        {65472, 0, 768, 767}, {0, 1920, 1280, 1920}, {65535, 1920, 1280, 3199}, {32768, 100, 0, 100},
    };
    for (const Scale& s : cases)
        EXPECT_EQ(scaleToPixels(s.position, s.origin, s.extent), s.pixel)
            << s.position << " on " << s.extent << " from " << s.origin;
}

// The sink in front of a back end: one flush per delivery that changed something.
struct RecordingOutput : PointerOutput {
    std::vector<std::string> calls;
    void move(uint16_t x, uint16_t y) override {
        calls.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    }
    void button(PointerButton b, bool down) override {
        calls.push_back(std::string(b == PointerButton::Left ? "left " : "right ") + (down ? "down" : "up"));
    }
    void flush() override { calls.push_back("flush"); }
};

TEST(TranslatingPointer, KeepsTheButtonsBetweenDeliveriesAndFlushesEach) {
    RecordingOutput out;
    TranslatingPointer sink(out);
    sink.event(0x8001, 64, 128);
    sink.event(0x0002, 0, 0);
    sink.event(0x0002, 0, 0);  // held already: nothing to write
    sink.event(0x0004, 0, 0);
    EXPECT_EQ(out.calls,
              (std::vector<std::string>{"move 64 128", "flush", "left down", "flush", "left up", "flush"}));
}

}  // namespace
}  // namespace kv::host
