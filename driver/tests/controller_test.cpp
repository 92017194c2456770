// The controller command protocol: frames, acknowledgement wait, speed search, initialisation
// and firmware query, against the emulated UART and controller.
#include "driver/controller.h"

#include <array>

#include "driver/tests/driver_fixture.h"
#include "driver/uart.h"

namespace kv::test {
namespace {

using Frame = std::array<uint8_t, 3>;
using Writes = std::vector<std::string>;

// Two uppercase hex digits, for example 0x83 gives "83", matching the fake's port-write log.
std::string hex(uint8_t v) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[v >> 4], digits[v & 15]};
}

// The writes of one line-speed change: LCR with the divisor-latch bit 0x80 added to its previous
// value, the divisor, LCR 03, MCR 0B. A previous LCR of 03 gives "LCR=83".
void addSetLine(Writes& w, uint8_t lcrBefore, uint8_t divisor) {
    for (const std::string& s : {"LCR=" + hex(uint8_t(lcrBefore | 0x80)), std::string("DLM=00"),
                                 "DLL=" + hex(divisor), std::string("LCR=03"), std::string("MCR=0B")})
        w.push_back(s);
}

void addFrame(Writes& w, const Frame& f) {
    for (uint8_t b : {uint8_t(0x44), uint8_t(0x47), f[0], f[1], f[2]}) w.push_back("THR=" + hex(b));
}

// Sent at each speed during the search. The second frame is also the last of the twelve
// initialisation commands.
const std::vector<Frame> kProbe = {{0x00, 0x12, 0x01}, {0x02, 0x80, 0x00}};

// The twelve commands of the initialisation after the speed search, for the fixture's
// calibration X1 10, X2 E0, Y1 20, Y2 D0.
const std::vector<Frame> kTwelve = {{0x0A, 0x00, 0x00}, {0x02, 0x03, 0xFF}, {0x02, 0x13, 0xFF},
                                    {0x02, 0x40, 0x10}, {0x02, 0x60, 0xE0}, {0x02, 0x50, 0x20},
                                    {0x02, 0x70, 0xD0}, {0x02, 0x03, 0xFF}, {0x02, 0x13, 0xFF},
                                    {0x0A, 0x01, 0x00}, {0x00, 0x12, 0x01}, {0x02, 0x80, 0x00}};

const Frame kFirmwareFrame = {0x0B, 0x00, 0x00};

using InitTest = DriverTest;

// The full success path: UART set to divisor 6, the probe acknowledged, FIFO on, then twelve
// commands and the firmware query.
TEST_F(InitTest, At19200SendsTheTwelveCommandsAndRecordsSuccess) {
    ASSERT_EQ(load(), 0u);
    fake.clearLogs();
    fake.controller.setFirmware(0x1A, 0x2B);
    initComplete();

    Writes expected = {"IER=00", "FCR=00"};
    addSetLine(expected, 0x00, 6);
    for (const Frame& f : kProbe) addFrame(expected, f);
    expected.push_back("FCR=83");
    for (const Frame& f : kTwelve) addFrame(expected, f);
    addFrame(expected, kFirmwareFrame);
    expected.push_back("IER=01");
    EXPECT_EQ(fake.portWrites, expected);

    std::vector<Frame> frames = kProbe;
    frames.insert(frames.end(), kTwelve.begin(), kTwelve.end());
    frames.push_back(kFirmwareFrame);
    EXPECT_EQ(fake.controller.frames(), frames);

    // "Vxd Init" is written first as "Fail" (size 5, including the terminator) and later as
    // "Success" (size 8). FirmWare is written once by the query and again when the reply arrives,
    // each time in its own open/close.
    EXPECT_EQ(fake.log({"regopen", "regset", "regclose"}),
              (Writes{"regopen SOFTWARE\\Korvalen", "regset Vxd Init sz 5", "regset ChipType sz 5",
                      "regset ChipBaudRate sz 6", "regset Vxd Init sz 8", "regclose",
                      "regopen SOFTWARE\\Korvalen", "regset FirmWare bin 2", "regclose",
                      "regopen SOFTWARE\\Korvalen", "regset FirmWare bin 2", "regclose"}));
    EXPECT_EQ(fake.text("Vxd Init"), "Success");
    EXPECT_EQ(fake.text("ChipType"), "3509");
    EXPECT_EQ(fake.text("ChipBaudRate"), "19200");
    EXPECT_EQ(fake.bytes("FirmWare"), (std::vector<uint8_t>{0x1A, 0x2B}));
    EXPECT_EQ(st().baudDivisor, 6);
    EXPECT_EQ(fake.uart.fcr(), 0x83);
    EXPECT_EQ(fake.uart.ier(), 0x01);
    EXPECT_EQ(fake.controller.calibrationRegister(0x40), 0x10);
}

// The search tries divisors 6, 96 and 12 in that order. Each wrong speed gets the two probe
// frames, 10 line bytes, which the model ignores.
TEST_F(InitTest, A9600ControllerIsIgnoredAt19200And1200AndFoundAt9600) {
    fake.controller.setLineDivisor(12);
    ASSERT_EQ(load(), 0u);
    fake.clearLogs();
    initComplete();

    Writes divisors, fifo;
    for (const std::string& w : fake.portWrites) {
        if (w.rfind("DLL", 0) == 0) divisors.push_back(w);
        if (w.rfind("FCR", 0) == 0) fifo.push_back(w);
    }
    EXPECT_EQ(divisors, (Writes{"DLL=06", "DLL=60", "DLL=0C"}));
    EXPECT_EQ(fifo, (Writes{"FCR=00", "FCR=83"}));
    // The probes at the wrong speeds reached the line but meant nothing to the controller.
    size_t at19200 = 0, at1200 = 0;
    for (const auto& [byte, divisor] : fake.controller.lineBytes()) {
        at19200 += divisor == 6;
        at1200 += divisor == 96;
    }
    EXPECT_EQ(at19200, 10u);
    EXPECT_EQ(at1200, 10u);
    EXPECT_EQ(fake.controller.frames().size(), 2u + 12u + 1u);
    EXPECT_EQ(fake.text("ChipType"), "3507");
    EXPECT_EQ(fake.text("ChipBaudRate"), "9600");
    // "9600" is 5 bytes with its terminator, while "19200" is 6.
    EXPECT_EQ(fake.log({"regset"})[2], "regset ChipBaudRate sz 5");
    EXPECT_EQ(fake.text("Vxd Init"), "Success");
    EXPECT_EQ(st().baudDivisor, 12);
    EXPECT_EQ(fake.uart.divisor(), 12);
}

// The first line setting starts from LCR 00 and later ones from 03. After three unanswered probes
// the FIFO is turned on and the line is set back to divisor 6.
TEST_F(InitTest, NoAnswerAtAnySpeedLeaves19200FifoOnAndFail) {
    fake.controller.setSilent(true);
    ASSERT_EQ(load(), 0u);
    fake.clearLogs();
    initComplete();

    Writes expected = {"IER=00", "FCR=00"};
    uint8_t lcr = 0x00;
    for (uint8_t divisor : {6, 96, 12}) {
        addSetLine(expected, lcr, divisor);
        lcr = 0x03;
        for (const Frame& f : kProbe) addFrame(expected, f);
    }
    expected.push_back("FCR=83");
    addSetLine(expected, 0x03, 6);
    expected.push_back("IER=01");
    EXPECT_EQ(fake.portWrites, expected);

    // "Unknow" plus its terminator is 7 bytes. "Vxd Init" is written only once, as "Fail".
    EXPECT_EQ(fake.log({"regset"}),
              (Writes{"regset Vxd Init sz 5", "regset ChipType sz 7", "regset ChipBaudRate sz 7"}));
    EXPECT_EQ(fake.text("ChipType"), "Unknow");
    EXPECT_EQ(fake.text("ChipBaudRate"), "Unknow");
    EXPECT_EQ(fake.text("Vxd Init"), "Fail");
    EXPECT_EQ(fake.text("FirmWare"), "<missing>");
    // 3 speeds times 10 probe bytes.
    EXPECT_EQ(fake.controller.lineBytes().size(), 30u);  // probes only: no calibration, no query
    EXPECT_EQ(st().baudDivisor, 6);
    EXPECT_EQ(st().ackOk, 0);
}

TEST_F(InitTest, MissingFinalAcknowledgementKeepsFailButQueriesTheFirmware) {
    // Thirteen scripted acknowledgements cover the two probes and the first eleven of the twelve
    // commands. The empty fourteenth answer leaves the twelfth unacknowledged. The fifteenth
    // frame, the firmware query, gets the model's normal reply 01 23.
    for (int i = 0; i < 13; ++i) fake.controller.answerNextWith({0xFF, 0x70, 0x00});
    fake.controller.answerNextWith({});  // the closing 02 80 00 goes unanswered
    start();
    EXPECT_EQ(fake.text("Vxd Init"), "Fail");
    EXPECT_EQ(fake.text("ChipType"), "3509");
    EXPECT_EQ(fake.bytes("FirmWare"), (std::vector<uint8_t>{0x01, 0x23}));
    EXPECT_EQ(fake.uart.ier(), 0x01);
}

TEST_F(InitTest, NothingHappensWithoutAPort) {
    driver::KV_Control(driver::Sys_Dynamic_Device_Init, {});  // loaded for a device-file open
    initComplete();
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fake.portWrites.empty());
}

// The acknowledgement wait on the bytes the controller answers a frame with.
struct AckCase {
    const char* name;
    std::vector<uint8_t> answer;
    uint8_t ackOk;
};
void PrintTo(const AckCase& c, std::ostream* os) {
    *os << c.name;
}

class AckTest : public DriverTest, public ::testing::WithParamInterface<AckCase> {};

// With the receive interrupt off, sendCommand reads the answer itself. waiting() of 0 shows it
// consumed every answered byte.
TEST_P(AckTest, DecidesAckOk) {
    start();
    driver::receiveInterruptOff();
    fake.controller.answerNextWith(GetParam().answer);
    driver::sendCommand(0x02, 0x40, 0x03);
    EXPECT_EQ(st().ackOk, GetParam().ackOk);
    EXPECT_EQ(fake.uart.waiting(), 0u);
}

// FF 70 00 must arrive in that order but may have other bytes between or before it. 70 FF 00 or a
// missing 00 leaves ackOk 0.
INSTANTIATE_TEST_SUITE_P(Controller, AckTest,
                         ::testing::Values(AckCase{"Plain", {0xFF, 0x70, 0x00}, 1},
                                           AckCase{"ForeignBytesBetween", {0xFF, 0x12, 0x70, 0x34, 0x00}, 1},
                                           AckCase{
                                               "ReportBytesBefore", {0xFF, 0xFD, 0xFD, 0xFF, 0x70, 0x00}, 1},
                                           AckCase{"OutOfOrder", {0x70, 0xFF, 0x00}, 0},
                                           AckCase{"Truncated", {0xFF, 0x70}, 0}, AckCase{"Silent", {}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InitTest, SilentAcknowledgementSpendsThreeBudgetsOfPolls) {
    start();
    driver::receiveInterruptOff();
    fake.controller.answerNextWith({});
    const uint64_t before = fake.uart.lineStatusReads();
    driver::sendCommand(0x02, 0x40, 0x03);
    // Five transmitter polls (one per frame byte), then three stages of the full budget.
    EXPECT_EQ(fake.uart.lineStatusReads() - before, 5u + 3u * driver::kPollBudget);
}

TEST_F(InitTest, StuckTransmitterCountsAsUnacknowledgedAndEnds) {
    start();
    driver::receiveInterruptOff();
    fake.uart.setTransmitterStuck(true);
    fake.clearLogs();
    // Set beforehand so the test shows the stuck transmitter clearing ackOk.
    st().ackOk = 1;
    driver::sendCommand(0x02, 0x40, 0x03);
    EXPECT_EQ(st().ackOk, 0);
    EXPECT_EQ(fake.portWrites, (Writes{"THR=44"}));  // the rest of the frame is not sent

    fake.clearLogs();
    // A whole initialisation on a dead UART also runs to its end, records an unknown chip and
    // still turns the interrupt back on.
    driver::initializeController();  // a whole initialisation on a dead UART ends too
    EXPECT_EQ(fake.text("ChipType"), "Unknow");
    EXPECT_EQ(fake.portWrites.back(), "IER=01");
}

struct FirmwareCase {
    const char* name;
    std::vector<uint8_t> answer;
    size_t registryWrites;
    std::vector<uint8_t> stored;
};
void PrintTo(const FirmwareCase& c, std::ostream* os) {
    *os << c.name;
}

class FirmwareTest : public DriverTest, public ::testing::WithParamInterface<FirmwareCase> {};

// Every case sends one query frame. FirmWare is written once in any case, and a second time only
// when a full FF-led reply is read.
TEST_P(FirmwareTest, StoresWhatCameBack) {
    const FirmwareCase& c = GetParam();
    start();
    driver::receiveInterruptOff();
    fake.clearLogs();
    fake.controller.answerNextWith(c.answer);
    driver::queryFirmware();
    EXPECT_EQ(fake.log({"regset"}).size(), c.registryWrites);
    EXPECT_EQ(fake.bytes("FirmWare"), c.stored);
    EXPECT_EQ(fake.portWrites, (Writes{"THR=44", "THR=47", "THR=0B", "THR=00", "THR=00"}));
}

// A foreign byte before FF is skipped. When silent, or with only one byte after FF, FirmWare keeps
// the single write of 10 00.
INSTANTIATE_TEST_SUITE_P(Controller, FirmwareTest,
                         ::testing::Values(FirmwareCase{"Reply", {0xFF, 0x01, 0x23}, 2, {0x01, 0x23}},
                                           FirmwareCase{
                                               "ForeignByteFirst", {0x05, 0xFF, 0x01, 0x23}, 2, {0x01, 0x23}},
                                           FirmwareCase{"Silent", {}, 1, {0x10, 0x00}},
                                           FirmwareCase{"OneByteOnly", {0xFF, 0x01}, 1, {0x10, 0x00}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
