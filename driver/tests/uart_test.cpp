// UART routines and the interrupt service.
#include "driver/uart.h"

#include "driver/tests/driver_fixture.h"

namespace kv::test {
namespace {

using UartTest = DriverTest;

TEST_F(UartTest, SetLineProgramsTheDivisorThroughTheLatch) {
    start();
    fake.uart.write(0x3FB, 0x1B);  // whatever line control holds before
    fake.clearLogs();
    driver::setLine(12);
    EXPECT_EQ(fake.portWrites, (std::vector<std::string>{"LCR=9B", "DLM=00", "DLL=0C", "LCR=03", "MCR=0B"}));
    EXPECT_EQ(fake.uart.divisor(), 12);
}

TEST_F(UartTest, ReceiveInterruptOffAndOn) {
    start();
    driver::receiveInterruptOff();
    driver::receiveInterruptOn();
    EXPECT_EQ(fake.portWrites, (std::vector<std::string>{"IER=00", "IER=01"}));
}

TEST_F(UartTest, TransmitterWaitGivesUpOnADeadUart) {
    start();
    fake.uart.setTransmitterStuck(true);
    const uint64_t before = fake.uart.lineStatusReads();
    EXPECT_FALSE(driver::waitForTransmitter());
    EXPECT_EQ(st().txGaveUp, 1);
    EXPECT_EQ(fake.uart.lineStatusReads() - before, driver::kPollBudget);
    fake.uart.setTransmitterStuck(false);
    EXPECT_TRUE(driver::waitForTransmitter());
    EXPECT_EQ(st().txGaveUp, 0);
}

TEST_F(UartTest, InterruptNotPendingChangesNothing) {
    start();
    deliver({0xFF, 0x01});  // a packet in progress
    st().overrunCount = 7;
    fake.clearLogs();
    fake.uart.write(0x3F9, 0x00);  // receive interrupt off: IIR bit 0 stays set
    fake.uart.receive(0x99, 0x02);
    EXPECT_FALSE(fake.raiseInterrupt());
    EXPECT_TRUE(fake.calls.empty());  // not even an EOI
    EXPECT_EQ(fake.uart.waiting(), 1u);
    EXPECT_EQ(st().streamPos, 2);
    EXPECT_EQ(st().overrunCount, 7u);
    EXPECT_EQ(st().framingCount, 0u);
}

TEST_F(UartTest, GoodByteIsAcknowledgedBeforeItIsReadAndDecoded) {
    start();
    deliver({0xFF});
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"eoi 81 waiting=1"}));
    EXPECT_EQ(fake.uart.waiting(), 0u);
    EXPECT_EQ(st().streamPos, 1);
}

struct LineErrorCase {
    const char* name;
    uint8_t status;
    uint32_t overruns, framings;
};
void PrintTo(const LineErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class LineErrorTest : public DriverTest, public ::testing::WithParamInterface<LineErrorCase> {};

TEST_P(LineErrorTest, CountsDrainsAndAbandonsThePacket) {
    const LineErrorCase& c = GetParam();
    start();
    deliver({0xFF, 0xFD, 0xFD, 0xFF, 0x01});  // pen down, a point packet half received
    ASSERT_EQ(st().streamPos, 2);
    fake.uart.receive(0x00, c.status);  // the erroneous byte
    fake.uart.receive(0x02);            // three more waiting behind it
    fake.uart.receive(0x00);
    fake.uart.receive(0xFF);
    EXPECT_TRUE(fake.raiseInterrupt());
    EXPECT_EQ(fake.uart.waiting(), 0u);
    EXPECT_EQ(st().overrunCount, c.overruns);
    EXPECT_EQ(st().framingCount, c.framings);
    EXPECT_EQ(st().streamPos, 0);  // waits for a new sync byte: the drained FF did not count
    fake.clearLogs();
    deliver({0x02, 0x00, 0x00});  // the rest of the broken packet: ignored
    deliver({0xFF, 0x00, 0x05, 0x00, 0x06});
    EXPECT_EQ(st().rawX, 5u);
    EXPECT_EQ(st().rawY, 6u);
}

TEST_F(UartTest, LineErrorDrainGivesUpOnAStatusThatNeverEmpties) {
    start();
    deliver({0xFF, 0x01});  // a packet in progress
    fake.uart.receive(0x00, 0x02);
    fake.uart.setReceiverStuck(true);
    const uint64_t before = fake.uart.lineStatusReads();
    EXPECT_TRUE(fake.raiseInterrupt());
    // The status that reported the error, then the bounded drain.
    EXPECT_EQ(fake.uart.lineStatusReads() - before, 1 + driver::kPollBudget);
    EXPECT_EQ(st().overrunCount, 1u);
    EXPECT_EQ(st().streamPos, 0);
}

INSTANTIATE_TEST_SUITE_P(Uart, LineErrorTest,
                         ::testing::Values(LineErrorCase{"Overrun", 0x02, 1, 0},
                                           LineErrorCase{"Framing", 0x08, 0, 1},
                                           LineErrorCase{"Both", 0x0A, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
