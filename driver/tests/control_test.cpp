// Control requests: codes 0..13, their records and effects, and refused requests.
#include <array>

#include "common/control_codes.h"
#include "common/records.h"
#include "driver/tests/driver_fixture.h"
#include "driver/uart.h"

namespace kv::test {
namespace {

using Bytes = std::vector<uint8_t>;
using Frame = std::array<uint8_t, 3>;

// Every setting a request can change, to see that a refused one changes nothing.
std::vector<uint64_t> settings(const driver::DriverState& s) {
    // Widened to uint64_t so that bytes and 32-bit words compare together in one vector.
    return {s.calX1,        s.calX2,        s.calY1,           s.calY2,
            s.swap,         s.sound,        s.longBeep,        s.beepOnDown,
            s.beepOnPoint,  s.beepOnUp,     s.rightClickOnce,  s.rightClickWindow,
            s.notifyWindow, s.offsetEnable, s.offsetXNegative, s.offsetYNegative,
            s.offsetX,      s.offsetY};
}

// The expected calibration block: X1, X2, Y1 and Y2 written to registers 40, 60, 50 and 70, then
// two fixed frames.
std::vector<Frame> calibrationFrames(uint8_t x1, uint8_t x2, uint8_t y1, uint8_t y2) {
    return {{0x02, 0x40, x1}, {0x02, 0x60, x2},   {0x02, 0x50, y1},
            {0x02, 0x70, y2}, {0x02, 0x03, 0xFF}, {0x02, 0x13, 0xFF}};
}

using ControlTest = DriverTest;

TEST_F(ControlTest, OpenSucceedsAndDoesNothing) {
    start();
    EXPECT_EQ(request(DIOC_OPEN).status, 0u);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fake.portWrites.empty());
}

// A refused code leaves the output buffer's 0xEE fill untouched. DIOC_CLOSEHANDLE is refused here
// as well.
TEST_F(ControlTest, UnrecognisedCodesAreRefusedAndChangeNothing) {
    start();
    const auto before = settings(st());
    for (uint32_t code : {14u, 0x100u, DIOC_CLOSEHANDLE}) {
        const RequestResult r = request(code, Bytes(16, 1), 16);
        EXPECT_NE(r.status, 0u) << code;
        EXPECT_EQ(r.out, Bytes(16, 0xEE)) << code;
    }
    EXPECT_EQ(settings(st()), before);
    EXPECT_TRUE(fake.portWrites.empty());
}

TEST_F(ControlTest, RawPointBeforeAnyTouchIsZero) {
    start();
    EXPECT_EQ(request(CTL_GET_RAW_POINT, {}, 4).out, (Bytes{0, 0, 0, 0}));
}

TEST_F(ControlTest, StatisticsAreLittleEndianAndReadingDoesNotClear) {
    start();
    // Two FF FD FD packets and one FF FE FE packet give pen-down 2 and pen-up 1. The receive(0x00,
    // 0x0A) followed by the interrupt accounts for the overrun word of 1.
    fake.deliver({0xFF, 0xFD, 0xFD, 0xFF, 0xFD, 0xFD, 0xFF, 0xFE, 0xFE});
    fake.uart.receive(0x00, 0x0A);
    fake.raiseInterrupt();
    st().framingCount = 0x01020304;  // shows the byte order
    const RequestResult first = request(CTL_GET_STATISTICS, {}, 16);
    EXPECT_EQ(first.status, 0u);
    // The words come in counter order: overrun 1, framing 0x01020304 (04 03 02 01), pen-down 2,
    // pen-up 1.
    EXPECT_EQ(first.out, (Bytes{1, 0, 0, 0, 4, 3, 2, 1, 2, 0, 0, 0, 1, 0, 0, 0}));
    // The second read matches the first, so reading does not clear the counters.
    EXPECT_EQ(request(CTL_GET_STATISTICS, {}, 16).out, first.out);
}

// Output beyond the record's size keeps its 0xEE fill. Input beyond the record's size is ignored:
// a ten-byte calibration input stores only its first four bytes.
TEST_F(ControlTest, LargerBuffersAreAllowedAndOnlyTheRecordIsWritten) {
    start();
    const RequestResult stats = request(CTL_GET_STATISTICS, {}, 20);
    EXPECT_EQ(stats.status, 0u);
    EXPECT_EQ(Bytes(stats.out.begin() + 16, stats.out.end()), Bytes(4, 0xEE));
    const RequestResult point = request(CTL_GET_RAW_POINT, {}, 10);
    EXPECT_EQ(point.status, 0u);
    EXPECT_EQ(Bytes(point.out.begin() + 4, point.out.end()), Bytes(6, 0xEE));
    EXPECT_EQ(request(CTL_SET_CALIBRATION, {1, 2, 3, 4, 0, 0, 0, 0, 0, 0}).status, 0u);
    EXPECT_EQ(st().calY2, 4);
    EXPECT_EQ(request(CTL_SET_SOUND, {1, 0, 0, 0}).status, 0u);
    EXPECT_EQ(st().sound, 1);
}

// Settings codes: the record lands in the state as given, whatever the byte's value.
struct SettingCase {
    const char* name;
    uint32_t code;
    Bytes in;
    std::vector<uint64_t> (*pick)(const driver::DriverState&);
    std::vector<uint64_t> expected;
};
void PrintTo(const SettingCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingTest : public DriverTest, public ::testing::WithParamInterface<SettingCase> {};

// Setting codes are accepted with any byte value. For example, swap 2 and beepOnUp 5 are stored
// unchanged, and right-click-once needs no input and stores 1.
TEST_P(SettingTest, Stores) {
    const SettingCase& c = GetParam();
    start();
    EXPECT_EQ(request(c.code, c.in).status, 0u);
    EXPECT_EQ(c.pick(st()), c.expected);
    EXPECT_TRUE(fake.portWrites.empty());  // nothing goes to the controller
}

INSTANTIATE_TEST_SUITE_P(
    Control, SettingTest,
    ::testing::Values(
        SettingCase{"Swap", CTL_SET_SWAP, {2}, [](auto& s) { return std::vector<uint64_t>{s.swap}; }, {2}},
        SettingCase{"RightClickOnce",
                    CTL_RIGHT_CLICK_ONCE,
                    {},
                    [](auto& s) { return std::vector<uint64_t>{s.rightClickOnce}; },
                    {1}},
        SettingCase{"BeepEvents",
                    CTL_SET_BEEP_EVENTS,
                    {1, 0, 5},
                    [](auto& s) {
                        return std::vector<uint64_t>{s.beepOnDown, s.beepOnPoint, s.beepOnUp};
                    },
                    {1, 0, 5}},
        SettingCase{"Sound", CTL_SET_SOUND, {1}, [](auto& s) { return std::vector<uint64_t>{s.sound}; }, {1}},
        SettingCase{"RightClickWindow",
                    CTL_SET_RIGHT_CLICK_WINDOW,
                    {0x78, 0x56, 0x34, 0x12},
                    [](auto& s) { return std::vector<uint64_t>{s.rightClickWindow}; },
                    {0x12345678}},
        SettingCase{"CursorOffset",
                    CTL_SET_CURSOR_OFFSET,
                    {1, 1, 0x95, 1, 0, 0, 0, 0x47, 1, 0, 0},
                    [](auto& s) {
                        // Record layout: enable, X sign, X as four little-endian bytes, Y sign, Y
                        // as four bytes. So 95 01 00 00 gives 0x195 and 47 01 00 00 gives 0x147.
                        return std::vector<uint64_t>{s.offsetEnable, s.offsetXNegative, s.offsetX,
                                                     s.offsetYNegative, s.offsetY};
                    },
                    {1, 1, 0x195, 0, 0x147}},
        SettingCase{"NotifyWindow",
                    CTL_SET_NOTIFY_WINDOW,
                    {0x01, 0x02, 0x00, 0x80},
                    [](auto& s) { return std::vector<uint64_t>{s.notifyWindow}; },
                    {0x80000201}},
        SettingCase{"LongBeep",
                    CTL_SET_LONG_BEEP,
                    {1},
                    [](auto& s) { return std::vector<uint64_t>{s.longBeep}; },
                    {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// Mend: a request whose buffer is shorter than its code needs is refused and changes nothing.
class ShortBufferTest : public DriverTest, public ::testing::WithParamInterface<uint32_t> {};

// For each code, the input and the output are each tried one byte short and with a null pointer.
// Any of the four is refused with kStatusBufferTooSmall.
TEST_P(ShortBufferTest, IsRefused) {
    const uint32_t code = GetParam();
    const ControlCodeInfo& info = *controlCodeInfo(code);
    start();
    const auto before = settings(st());
    // The output is four bytes longer than the record, so a write past the record would also show
    // up.
    Bytes in(info.inSize, 1), out(info.outSize + 4, 0xEE);
    auto send = [&](const uint8_t* inPtr, uint32_t inSize, uint8_t* outPtr, uint32_t outSize) {
        driver::DIOCParams d;
        d.dwIoControlCode = code;
        d.lpvInBuffer = inPtr;
        d.cbInBuffer = inSize;
        d.lpvOutBuffer = outPtr;
        d.cbOutBuffer = outSize;
        driver::ControlParams p;
        p.dioc = &d;
        return driver::KV_Control(driver::W32_DEVICEIOCONTROL, p);
    };
    const uint32_t inSize = uint32_t(info.inSize), outSize = uint32_t(info.outSize);
    if (inSize > 0) {
        EXPECT_EQ(send(in.data(), inSize - 1, out.data(), outSize), driver::kStatusBufferTooSmall);
        EXPECT_EQ(send(nullptr, inSize, out.data(), outSize), driver::kStatusBufferTooSmall);
    }
    if (outSize > 0) {
        EXPECT_EQ(send(in.data(), inSize, out.data(), outSize - 1), driver::kStatusBufferTooSmall);
        EXPECT_EQ(send(in.data(), inSize, nullptr, outSize), driver::kStatusBufferTooSmall);
    }
    // The refusals wrote nothing, changed no setting and sent nothing to the UART.
    EXPECT_EQ(out, Bytes(info.outSize + 4, 0xEE));
    EXPECT_EQ(settings(st()), before);
    EXPECT_TRUE(fake.portWrites.empty());
    // The exact sizes succeed, so the refusals above came from size or a null pointer alone.
    EXPECT_EQ(send(in.data(), inSize, out.data(), outSize), 0u);  // the exact sizes do
}

INSTANTIATE_TEST_SUITE_P(Control, ShortBufferTest,
                         ::testing::Values(CTL_SET_CALIBRATION, CTL_REINITIALIZE, CTL_SET_SWAP,
                                           CTL_SET_BEEP_EVENTS, CTL_SET_SOUND, CTL_SET_RIGHT_CLICK_WINDOW,
                                           CTL_GET_RAW_POINT, CTL_SET_CURSOR_OFFSET, CTL_SET_NOTIFY_WINDOW,
                                           CTL_GET_STATISTICS, CTL_SET_LONG_BEEP),
                         [](const auto& info) { return std::string(controlCodeInfo(info.param)->name); });

// The receive interrupt is turned off first, yet the request still ends by writing IER=01.
TEST_F(ControlTest, DefaultCalibrationWritesTheDefaultAndLeavesTheInterruptOn) {
    start();
    driver::receiveInterruptOff();
    fake.clearLogs();
    EXPECT_EQ(request(CTL_DEFAULT_CALIBRATION).status, 0u);
    EXPECT_EQ(fake.controller.frames(), calibrationFrames(0x03, 0xFC, 0x03, 0xFC));
    EXPECT_EQ(fake.portWrites.front(), "IER=00");
    EXPECT_EQ(fake.portWrites.back(), "IER=01");
    // Two IER writes plus six frames of five THR writes each: 2 + 30 = 32.
    EXPECT_EQ(fake.portWrites.size(), 2u + 6u * 5u);
    // The default values 03 FC 03 FC go to the controller only. The stored fixture bytes 10 E0 20
    // D0 stay.
    EXPECT_EQ(st().calX1, 0x10);  // the stored bytes stay
    EXPECT_EQ(st().calY2, 0xD0);
}

// A silent controller leaves ackOk at 0, but the bytes are still stored and all six frames still
// go out.
TEST_F(ControlTest, SetCalibrationStoresAndWritesEvenUnacknowledged) {
    start();
    fake.controller.setSilent(true);
    EXPECT_EQ(request(CTL_SET_CALIBRATION, {0x05, 0xFA, 0x06, 0xF9}).status, 0u);
    EXPECT_EQ(fake.controller.frames(), calibrationFrames(0x05, 0xFA, 0x06, 0xF9));
    EXPECT_EQ(st().ackOk, 0);
    EXPECT_EQ((Bytes{st().calX1, st().calX2, st().calY1, st().calY2}), (Bytes{0x05, 0xFA, 0x06, 0xF9}));
    EXPECT_EQ(fake.uart.ier(), 0x01);
}

TEST_F(ControlTest, ReinitialiseRunsTheWholeInitialisationWithTheNewBytes) {
    start();
    EXPECT_EQ(request(CTL_REINITIALIZE, {0x07, 0xF7, 0x08, 0xF8}).status, 0u);
    const auto& frames = fake.controller.frames();
    // 15 frames: two probe frames, the twelve initialisation commands and the firmware query.
    // Index 5 is the X1 register write and index 8 is the Y2 write.
    ASSERT_EQ(frames.size(), 2u + 12u + 1u);
    EXPECT_EQ(frames[5], (Frame{0x02, 0x40, 0x07}));
    EXPECT_EQ(frames[8], (Frame{0x02, 0x70, 0xF8}));
    EXPECT_EQ(fake.text("Vxd Init"), "Success");
}

TEST_F(ControlTest, ControllerResetAfterDefaultCalibrationRestoresTheStoredOne) {
    start();
    ASSERT_EQ(request(CTL_DEFAULT_CALIBRATION).status, 0u);
    fake.clearLogs();
    // An FF FC re-init request from the controller reruns initialisation. Frames 5..10 carry the
    // stored calibration, replacing the defaults the controller held.
    fake.deliver({0xFF, 0xFC});
    const auto& frames = fake.controller.frames();
    ASSERT_EQ(frames.size(), 2u + 12u + 1u);
    const std::vector<Frame> block(frames.begin() + 5, frames.begin() + 11);
    EXPECT_EQ(block, calibrationFrames(0x10, 0xE0, 0x20, 0xD0));
    EXPECT_EQ(fake.controller.calibrationRegister(0x40), 0x10);
}

// Loaded without a device record, so there is no port. The calibration codes still succeed and
// store their bytes, but they touch neither the UART nor the platform.
TEST_F(ControlTest, CalibrationCodesWithoutAPortTouchNoHardware) {
    driver::KV_Control(driver::Sys_Dynamic_Device_Init, {});
    EXPECT_EQ(request(DIOC_OPEN).status, 0u);
    EXPECT_EQ(request(CTL_DEFAULT_CALIBRATION).status, 0u);
    EXPECT_EQ(request(CTL_SET_CALIBRATION, {1, 2, 3, 4}).status, 0u);
    EXPECT_EQ(request(CTL_REINITIALIZE, {1, 2, 3, 4}).status, 0u);
    EXPECT_EQ(st().calX2, 2);
    EXPECT_TRUE(fake.portWrites.empty());
    EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace kv::test
