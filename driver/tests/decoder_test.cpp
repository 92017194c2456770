// Report decoding and pointer delivery on both paths.
#include "driver/decoder.h"

#include "common/control_codes.h"
#include "common/records.h"
#include "driver/tests/driver_fixture.h"

namespace kv::test {
namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// One control request: the I/O control code and its input bytes.
struct Request {
    uint32_t code;
    Bytes in;
};

// Encodes a cursor offset. A negative flag of 1 makes the driver subtract the magnitude on that
// axis, and 0 makes it add. OffsetShifts turns 16384 into 15384 and 32768 into 32868.
Bytes offsetRecord(uint8_t enable, uint8_t xNeg, uint32_t x, uint8_t yNeg, uint32_t y) {
    const auto r = encodeCursorOffset({enable, xNeg, x, yNeg, y});
    return {r.begin(), r.end()};
}

// A status packet is the sync byte 0xFF followed by the same status byte twice. If the copies
// differ, the packet is dropped, as DownThenNonStatusByte shows.
const Bytes kDown = {0xFF, 0xFD, 0xFD};
const Bytes kUp = {0xFF, 0xFE, 0xFE};
// A point packet is 0xFF followed by X high, X low, Y high and Y low. The expected coordinates are
// the raw values times 64: 256 × 64 = 16384.
const Bytes kP1 = {0xFF, 0x01, 0x00, 0x02, 0x00};  // (256, 512) → (16384, 32768)
const Bytes kP2 = {0xFF, 0x01, 0x10, 0x02, 0x10};  // (272, 528) → (17408, 33792)

// Concatenates packets in order into one byte stream.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- Direct path: no hook on the mouse device, every point posted at once ----

struct DirectCase {
    const char* name;
    // Sent and checked for success before any byte of the stream is delivered.
    std::vector<Request> requests;
    Bytes stream;
    // Filtered log entries, in call order.
    Calls expected;  // posts, bells and messages
    // Expected values of the driver's pen-down and pen-up counters after the stream.
    uint32_t downs, ups;
};
// Lets gtest name a failing case instead of printing its bytes.
void PrintTo(const DirectCase& c, std::ostream* os) {
    *os << c.name;
}

class DirectPathTest : public DriverTest, public ::testing::WithParamInterface<DirectCase> {};

TEST_P(DirectPathTest, Delivers) {
    const DirectCase& c = GetParam();
    // With this VMD version the driver takes the direct path, as NoHook in PathChoiceTest shows.
    fake.vmdVersion = 0x0300;
    start();
    for (const Request& r : c.requests) ASSERT_EQ(request(r.code, r.in).status, 0u);
    deliver(c.stream);
    // Schedules are in the filter too, so any event scheduled on this path would make the
    // comparison fail.
    EXPECT_EQ(fake.log({"post", "bell", "message", "schedule"}), c.expected);
    EXPECT_EQ(st().penDownCount, c.downs);
    EXPECT_EQ(st().penUpCount, c.ups);
}

const Bytes kTouch = join({kDown, kP1, kP2, kUp});
// The first point posts with no button, the second with 0x20, and the release repeats the last
// point with no button.
const Calls kTouchLeft = {"post 16384 32768 00", "post 17408 33792 20", "post 17408 33792 00"};

// Swap changes 0x20 to 0x08 only for the value 1. An offset applies to the pressed posts but not
// the release post, and clamps to 0..65535: 16384 + 70000 = 86384 becomes 65535. A point whose
// high byte is above 3 is dropped. Sound value 1 with the beep events gives the notify message at
// pen down and a bell before the release. Right-click-once posts its message as 0x08 is chosen and
// stays armed until a second point chooses a button.
INSTANTIATE_TEST_SUITE_P(
    Decoder, DirectPathTest,
    ::testing::Values(
        DirectCase{"Touch", {}, kTouch, kTouchLeft, 1, 1},
        DirectCase{"Swap",
                   {{CTL_SET_SWAP, {1}}},
                   kTouch,
                   {"post 16384 32768 00", "post 17408 33792 08", "post 17408 33792 00"},
                   1,
                   1},
        DirectCase{"SwapOnlyWhenExactlyOne", {{CTL_SET_SWAP, {2}}}, kTouch, kTouchLeft, 1, 1},
        DirectCase{"PointsWhilePenUpAreDropped", {}, join({kP1, kTouch, kP1}), kTouchLeft, 1, 1},
        DirectCase{
            "LaterPointsKeepTheButton",
            {},
            join({kDown, kP1, kP2, kP1, kUp}),
            {"post 16384 32768 00", "post 17408 33792 20", "post 16384 32768 20", "post 16384 32768 00"},
            1,
            1},
        DirectCase{"DownThenNonStatusByte", {}, {0xFF, 0xFD, 0x05}, {}, 0, 0},
        DirectCase{"DownThenSyncStartsANewPacket", {}, {0xFF, 0xFD, 0xFF, 0xFD, 0xFD}, {}, 1, 0},
        DirectCase{"UpThenNonStatusByte", {}, join({kDown, {0xFF, 0xFE, 0x00}}), {}, 1, 0},
        DirectCase{"XHighAboveThreeDropped", {}, join({kDown, {0xFF, 0x04, 0x00, 0x00, 0x00}}), {}, 1, 0},
        DirectCase{"YHighAboveThreeDropped",
                   {},
                   join({kDown, kP1, {0xFF, 0x03, 0xFF, 0x04, 0x00}}),
                   {"post 16384 32768 00"},
                   1,
                   0},
        DirectCase{"OffsetAddClampsAt65535",
                   {{CTL_SET_CURSOR_OFFSET, offsetRecord(1, 0, 70000, 0, 0)}},
                   kTouch,
                   {"post 65535 32768 00", "post 65535 33792 20", "post 17408 33792 00"},
                   1,
                   1},
        DirectCase{"OffsetSubtractClampsAt0",
                   {{CTL_SET_CURSOR_OFFSET, offsetRecord(1, 1, 70000, 1, 40000)}},
                   kTouch,
                   {"post 0 0 00", "post 0 0 20", "post 17408 33792 00"},
                   1,
                   1},
        DirectCase{"OffsetShifts",
                   {{CTL_SET_CURSOR_OFFSET, offsetRecord(1, 1, 1000, 0, 100)}},
                   kTouch,
                   {"post 15384 32868 00", "post 16408 33892 20", "post 17408 33792 00"},
                   1,
                   1},
        DirectCase{"OffsetDisabled",
                   {{CTL_SET_CURSOR_OFFSET, offsetRecord(0, 1, 1000, 0, 100)}},
                   kTouch,
                   kTouchLeft,
                   1,
                   1},
        DirectCase{"OffsetEnableTwoIsOff",
                   {{CTL_SET_CURSOR_OFFSET, offsetRecord(2, 1, 1000, 0, 100)}},
                   kTouch,
                   kTouchLeft,
                   1,
                   1},
        DirectCase{
            "SoundToNotifyWindow",
            {{CTL_SET_SOUND, {1}}, {CTL_SET_BEEP_EVENTS, {1, 1, 1}}, {CTL_SET_NOTIFY_WINDOW, {77, 0, 0, 0}}},
            kTouch,
            {"message 77 1471", "post 16384 32768 00", "post 17408 33792 20", "bell", "post 17408 33792 00"},
            1,
            1},
        DirectCase{"LongBeepRingsItself",
                   {{CTL_SET_SOUND, {1}},
                    {CTL_SET_BEEP_EVENTS, {1, 0, 0}},
                    {CTL_SET_LONG_BEEP, {1}},
                    {CTL_SET_NOTIFY_WINDOW, {77, 0, 0, 0}}},
                   kTouch,
                   {"bell", "post 16384 32768 00", "post 17408 33792 20", "post 17408 33792 00"},
                   1,
                   1},
        DirectCase{"NoNotifyWindowNoMessage",
                   {{CTL_SET_SOUND, {1}}, {CTL_SET_BEEP_EVENTS, {1, 0, 0}}},
                   kTouch,
                   kTouchLeft,
                   1,
                   1},
        DirectCase{"SoundOff",
                   {{CTL_SET_BEEP_EVENTS, {1, 1, 1}}, {CTL_SET_LONG_BEEP, {1}}},
                   kTouch,
                   kTouchLeft,
                   1,
                   1},
        DirectCase{"SoundTwoIsOff",
                   {{CTL_SET_SOUND, {2}}, {CTL_SET_BEEP_EVENTS, {1, 1, 1}}, {CTL_SET_LONG_BEEP, {1}}},
                   kTouch,
                   kTouchLeft,
                   1,
                   1},
        DirectCase{"RightClickOnce",
                   {{CTL_RIGHT_CLICK_ONCE, {}}, {CTL_SET_RIGHT_CLICK_WINDOW, {88, 0, 0, 0}}},
                   join({kTouch, kTouch}),
                   // The message goes out as the button is chosen, before the post.
                   {"post 16384 32768 00", "message 88 1469", "post 17408 33792 08", "post 17408 33792 00",
                    "post 16384 32768 00", "post 17408 33792 20", "post 17408 33792 00"},
                   2,
                   2},
        DirectCase{"RightClickOnceStaysArmedThroughFirstPoints",
                   {{CTL_RIGHT_CLICK_ONCE, {}}},
                   join({kDown, kP1, kUp, kTouch}),
                   {"post 16384 32768 00", "post 16384 32768 00", "post 16384 32768 00",
                    "post 17408 33792 08", "post 17408 33792 00"},
                   2,
                   2}),
    [](const auto& info) { return std::string(info.param.name); });

using DecoderTest = DriverTest;

TEST_F(DecoderTest, BrokenStatusPacketKeepsTheTouchState) {
    fake.vmdVersion = 0x0300;
    start();
    // The status copies differ, so the packet is dropped, and the state checked next keeps its
    // values.
    deliver({0xFF, 0xFD, 0x05});
    EXPECT_EQ(st().penDown, 1);
    EXPECT_EQ(st().touchPhase, 1);
    EXPECT_EQ(st().streamPos, 0);
    // The third byte is a sync, which starts a new packet and leaves the stream position at 1.
    deliver({0xFF, 0xFD, 0xFF});
    EXPECT_EQ(st().streamPos, 1);
}

TEST_F(DecoderTest, YOutOfRangeKeepsTheNewXForTheRawPoint) {
    fake.vmdVersion = 0x0300;
    start();
    // The bad packet stores X = 0x3FF = 1023 and is dropped at Y high 4, so Y stays 512 from kP1.
    deliver(join({kDown, kP1, {0xFF, 0x03, 0xFF, 0x04, 0x00}}));
    EXPECT_EQ(st().rawX, 1023u);
    EXPECT_EQ(st().rawY, 512u);
    // The raw point reads back as X high, X low, Y high, Y low.
    EXPECT_EQ(request(CTL_GET_RAW_POINT, {}, 4).out, (Bytes{0x03, 0xFF, 0x02, 0x00}));
}

TEST_F(DecoderTest, PointsWhilePenUpLeaveTheRawPoint) {
    fake.vmdVersion = 0x0300;
    start();
    // kP2 arrives after pen up and leaves the raw point at kP1's values.
    deliver(join({kDown, kP1, kUp, kP2}));
    EXPECT_EQ(st().rawX, 256u);
    EXPECT_EQ(st().rawY, 512u);
}

TEST_F(DecoderTest, ReinitialisationRequestRunsTheWholeInitialisation) {
    start();
    // 0xFF 0xFC asks for reinitialisation. The checks below count the controller frames it sends
    // and the UART register writes it makes.
    deliver({0xFF, 0xFC});
    EXPECT_EQ(fake.controller.frames().size(), 2u + 12u + 1u);
    // IER bit 0 enables the received-data interrupt, so the last write re-arms receiving.
    EXPECT_EQ(fake.portWrites.back(), "IER=01");
    EXPECT_EQ(st().streamPos, 0);
    deliver(join({kDown, kP1}));  // reports decode again afterwards
    EXPECT_EQ(st().rawX, 256u);
    EXPECT_EQ(st().penDownCount, 1u);
}

// ---- Event path: the hook is installed and the pointer driver registered its procedure ----

// A stream with the events run at the marks.
struct EventCase {
    const char* name;
    std::vector<Request> requests;
    // An empty step calls fake.runEvents(), so tests choose when pending events run relative to
    // later bytes.
    std::vector<Bytes> steps;  // an empty step runs the scheduled events
    Calls expected;            // schedules, event-procedure calls, posts, bells, messages
};
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

class EventPathTest : public DriverTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventPathTest, Delivers) {
    const EventCase& c = GetParam();
    start();
    registerEventProc();
    // Drops the "vmd-api 3" entry left by registration.
    fake.clearLogs();
    for (const Request& r : c.requests) ASSERT_EQ(request(r.code, r.in).status, 0u);
    for (const Bytes& step : c.steps) {
        if (step.empty())
            fake.runEvents();
        else
            deliver(step);
    }
    EXPECT_EQ(fake.log({"schedule", "proc", "post", "bell", "message"}), c.expected);
    // Every case ends with a run, so both event handles must be cleared once their events have
    // executed.
    EXPECT_EQ(st().pointEvent, 0u);
    EXPECT_EQ(st().releaseEvent, 0u);
}

// Marker step: an empty vector runs the events.
const Bytes kRun = {};

// The point event calls the procedure with 8001 at the point and then, once per touch, with 2 (8
// when swapped). The release calls it with 4 (0x10 when swapped). Points arriving before an event
// runs share one pending event, which sends the latest point. Two touches before a run leave a
// single release. A release with no delivered point sends 2 before 4.
INSTANTIATE_TEST_SUITE_P(
    Decoder, EventPathTest,
    ::testing::Values(
        EventCase{"Touch",
                  {},
                  {kDown, kP1, kRun, kP2, kRun, kUp, kRun},
                  {"schedule point", "proc 8001 16384 32768 2 0 0", "proc 2 16384 32768 2 0 0",
                   "schedule point", "proc 8001 17408 33792 2 0 0", "schedule release", "proc 4 0 0 2 0 0"}},
        EventCase{"Swap",
                  {{CTL_SET_SWAP, {1}}},
                  {kDown, kP1, kRun, kUp, kRun},
                  {"schedule point", "proc 8001 16384 32768 2 0 0", "proc 8 16384 32768 2 0 0",
                   "schedule release", "proc 10 0 0 2 0 0"}},
        EventCase{"TwoPointsBeforeTheEventRuns",
                  {},
                  {kDown, kP1, kP2, kRun},
                  {"schedule point", "proc 8001 17408 33792 2 0 0", "proc 2 17408 33792 2 0 0"}},
        EventCase{"ReleaseWithoutDeliveredPointClicks",
                  {},
                  {kDown, kUp, kRun},
                  {"schedule release", "proc 2 0 0 2 0 0", "proc 4 0 0 2 0 0"}},
        EventCase{"ReleaseBeforeThePointEventRan",
                  {},
                  {kDown, kP1, kUp, kRun},
                  // Events read the state when they run: the release already ended the
                  // touch phase, so the point event only moves.
                  {"schedule point", "schedule release", "proc 8001 16384 32768 2 0 0", "proc 4 0 0 2 0 0"}},
        EventCase{"OneReleasePending",
                  {},
                  {kDown, kUp, kDown, kUp, kRun},
                  {"schedule release", "proc 2 0 0 2 0 0", "proc 4 0 0 2 0 0"}},
        EventCase{
            "RightClickOnce",
            {{CTL_RIGHT_CLICK_ONCE, {}}, {CTL_SET_RIGHT_CLICK_WINDOW, {88, 0, 0, 0}}},
            {kDown, kP1, kRun, kUp, kRun, kDown, kP1, kRun, kUp, kRun},
            {"schedule point", "proc 8001 16384 32768 2 0 0", "proc 8 16384 32768 2 0 0", "schedule release",
             "proc 10 0 0 2 0 0", "message 88 1469", "schedule point", "proc 8001 16384 32768 2 0 0",
             "proc 2 16384 32768 2 0 0", "schedule release", "proc 4 0 0 2 0 0"}},
        EventCase{"BeepAfterEachPointEvent",
                  {{CTL_SET_SOUND, {1}}, {CTL_SET_BEEP_EVENTS, {0, 1, 0}}},
                  {kDown, kP1, kRun, kP2, kRun},
                  {"schedule point", "proc 8001 16384 32768 2 0 0", "proc 2 16384 32768 2 0 0", "bell",
                   "schedule point", "proc 8001 17408 33792 2 0 0", "bell"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecoderTest, EventIsScheduledForTheSystemVmAtTimeCriticalPriority) {
    start();
    // Registers a procedure at 0x1F:0x2345, which the far call must target.
    registerEventProc(0x1F, 0x2345);
    deliver(join({kDown, kP1}));
    ASSERT_EQ(fake.scheduled.size(), 1u);
    const ScheduledEvent& e = fake.scheduled[0];
    EXPECT_EQ(e.boost, 0x00400000u);
    EXPECT_EQ(e.vm, fake.sysVm);
    EXPECT_EQ(e.flags, 9u);
    EXPECT_EQ(e.refData, 0u);
    EXPECT_EQ(st().pointEvent, e.handle);
    // Set before running so the restore check below can see whether the client registers were
    // saved and restored around the call.
    fake.client.eax = 0xAAAA;
    fake.runEvents();
    EXPECT_EQ(fake.farCallSelector, 0x1F);
    EXPECT_EQ(fake.farCallOffset, 0x2345u);
    EXPECT_EQ(fake.client.eax, 0xAAAAu);  // the client state is restored afterwards
    EXPECT_EQ(st().pointEvent, 0u);
    EXPECT_EQ(st().downDelivered, 1);
}

TEST_F(DecoderTest, OffsetIsReadWhenTheEventRuns) {
    start();
    registerEventProc();
    deliver(join({kDown, kP1}));
    // Changed after the point is scheduled but before it runs; the procedure still sees 16384 +
    // 100 and 32768 − 100.
    ASSERT_EQ(request(CTL_SET_CURSOR_OFFSET, offsetRecord(1, 0, 100, 1, 100)).status, 0u);
    fake.clearLogs();
    fake.runEvents();
    EXPECT_EQ(fake.log({"proc"}), (Calls{"proc 8001 16484 32668 2 0 0", "proc 2 16484 32668 2 0 0"}));
}

TEST_F(DecoderTest, WithoutEventProcedureEventsDeliverNothing) {
    start();
    ASSERT_EQ(request(CTL_SET_SOUND, {1}).status, 0u);
    ASSERT_EQ(request(CTL_SET_BEEP_EVENTS, {0, 1, 0}).status, 0u);
    // No procedure is registered, so events are still scheduled and the bell still rings after the
    // point event, but the procedure is never called.
    deliver(join({kDown, kP1}));
    fake.runEvents();
    deliver(kUp);
    fake.runEvents();
    EXPECT_EQ(fake.log({"schedule", "proc", "post", "bell"}),
              (Calls{"schedule point", "bell", "schedule release"}));
    EXPECT_EQ(st().pointEvent, 0u);
    EXPECT_EQ(st().releaseEvent, 0u);
}

// ---- Path choice, focus and the protected-mode API hook ----

struct PathCase {
    const char* name;
    uint8_t osVersion;
    uint32_t vmdVersion;
    // How the focus moves before the touch: 'a' API function 4, 'f' Set_Device_Focus, 0 not.
    char focusBy;
    uint16_t focusDevice;
    bool direct;
};
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class PathChoiceTest : public DriverTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathChoiceTest, Chooses) {
    const PathCase& c = GetParam();
    // VM handle that differs from the fake's system VM, so moving the focus here takes it away
    // from the system VM.
    constexpr uint32_t dosVm = 0x2000;
    fake.setPair("OSVersion", 0, c.osVersion);
    fake.vmdVersion = c.vmdVersion;
    start();
    registerEventProc();
    // Function 4 takes the VM handle to focus in EBX.
    if (c.focusBy == 'a') fake.callMouseApi(4, dosVm, 0, 0);
    if (c.focusBy == 'f') {
        driver::ControlParams p;
        p.deviceId = c.focusDevice;
        p.vmHandle = dosVm;
        EXPECT_EQ(driver::KV_Control(driver::Set_Device_Focus, p), 0u);
    }
    fake.clearLogs();
    deliver(join({kDown, kP1}));
    const Calls calls = fake.log({"post", "schedule"});
    ASSERT_EQ(calls.size(), 1u);
    // Exactly one of a post or a schedule must appear, which shows the path chosen for the touch.
    EXPECT_EQ(calls[0], c.direct ? "post 16384 32768 00" : "schedule point");
}

// With OS value 0x95 and VMD 0x400, focus on the system VM schedules an event, while focus moved
// to the DOS VM posts directly. Device 0 counts as all devices, and device 5 is ignored. With
// 0x98, the event path holds even with DOS VM focus. VMD 0x300 always posts.
INSTANTIATE_TEST_SUITE_P(
    Decoder, PathChoiceTest,
    ::testing::Values(PathCase{"Win95SystemVmFocused", 0x95, 0x400, 0, 0, false},
                      PathCase{"Win95DosVmFocusedByApi", 0x95, 0x400, 'a', 0, true},
                      PathCase{"Win95DosVmFocusedByMessage", 0x95, 0x400, 'f', 0x000C, true},
                      PathCase{"Win95FocusForAllDevices", 0x95, 0x400, 'f', 0x0000, true},
                      PathCase{"Win95FocusOfAnotherDeviceIgnored", 0x95, 0x400, 'f', 0x0005, false},
                      PathCase{"Win98DosVmFocused", 0x98, 0x400, 'a', 0, false},
                      PathCase{"NoHook", 0x98, 0x300, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecoderTest, ApiHookRecordsAndPassesEveryCallOn) {
    start();
    // The function number is the low word of EAX, and only the low words of ECX and EDX are kept
    // as selector and offset.
    fake.callMouseApi(0x12340003, 0, 0xABCD001F, 0xFFFF2345);
    EXPECT_EQ(st().eventProcSelector, 0x1Fu);
    EXPECT_EQ(st().eventProcOffset, 0x2345u);
    fake.callMouseApi(4, 0x2000, 0, 0);
    EXPECT_EQ(st().focusVM, 0x2000u);
    // Function 7 does not change the focus; only function 4 does.
    fake.callMouseApi(7, 0x3000, 0, 0);
    EXPECT_EQ(st().focusVM, 0x2000u);
    // Every call reaches vmdOwnApi, including the ones the hook recorded.
    EXPECT_EQ(fake.log({"vmd-api"}), (Calls{"vmd-api 3", "vmd-api 4", "vmd-api 7"}));
}

}  // namespace
}  // namespace kv::test
