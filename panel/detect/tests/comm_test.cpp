// TComm against a pty linked as a COM port: line settings, blocks, writes, port names, exclusivity.
#include "panel/detect/comm.h"

#include <gtest/gtest.h>
#include <termios.h>

#include "panel/detect/port_availability.h"
#include "panel/detect/tests/detect_test_support.h"
#include "platform/testsupport/event_loop_wait.h"
#include "platform/testsupport/temp_root.h"

namespace kv::detect {
namespace {

using test::PtyPort;

class CommTest : public ::testing::Test {
protected:
    kv::test::TempMachineRoot root;
    PtyPort pty{1};
    TComm comm;
    std::vector<QByteArray> blocks;

    void SetUp() override {
        comm.setCommName(QStringLiteral("COM1"));
        comm.OnReceiveData = [this](QObject* sender, const char* buffer, uint16_t length) {
            EXPECT_EQ(sender, &comm);
            blocks.emplace_back(buffer, length);
        };
    }
    termios lineSettings() const {
        termios t{};
        tcgetattr(pty.terminalFd(), &t);
        return t;
    }
};

TEST_F(CommTest, OpensWithTheProbeLineSettingsAndAppliesANewRateAtOnce) {
    comm.setBaudRate(19200);
    comm.StartComm();
    termios t = lineSettings();
    EXPECT_EQ(cfgetispeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, CS8);
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_TRUE(t.c_iflag & IXOFF);
    EXPECT_FALSE(t.c_iflag & IXANY);
    EXPECT_FALSE(t.c_iflag & INPCK);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));

    comm.setBaudRate(9600);
    t = lineSettings();
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_TRUE(t.c_iflag & IXON) << "a rate change keeps the flow control";

    comm.setBaudRate(0);  // remembered only: B0 would hang the line up
    EXPECT_EQ(comm.BaudRate(), 0);
    t = lineSettings();
    EXPECT_EQ(cfgetispeed(&t), B9600);
}

TEST_F(CommTest, BytesArriveInBlocksEndedByQuiet) {
    test::FastTiming timing({});
    comm.ReadIntervalTimeout = 300;
    comm.StartComm();
    pty.send(QByteArray("\xFF", 1));
    pty.send(QByteArray("\x70\x00", 2));
    ASSERT_TRUE(kv::test::waitWithEvents([&] { return !blocks.empty(); }));
    // Zero bytes are delivered; both pieces make one block.
    EXPECT_EQ(blocks, (std::vector<QByteArray>{QByteArray("\xFF\x70\x00", 3)}));

    pty.send(QByteArray("\x00\x12", 2));
    ASSERT_TRUE(kv::test::waitWithEvents([&] { return blocks.size() == 2; }));
    EXPECT_EQ(blocks[1], QByteArray("\x00\x12", 2));
}

TEST_F(CommTest, WritesReachTheLine) {
    comm.StartComm();
    const char frame[5] = {0x44, 0x47, 0x0B, 0x00, 0x00};
    EXPECT_TRUE(comm.WriteCommData(frame, 5));
    ASSERT_TRUE(kv::test::waitWithEvents([&] { return pty.receivedBytes().size() >= 5; }));
    EXPECT_EQ(pty.receivedBytes(), QByteArray(frame, 5));
    comm.StopComm();
    EXPECT_FALSE(comm.WriteCommData(frame, 5));
}

TEST_F(CommTest, OnlyComNamesWithALinkAreOpened) {
    for (const char* name : {"COM2", "COMX", "LPT1", "", "COM1:", "../dosdevices/com1"}) {
        comm.setCommName(QString::fromLatin1(name));
        EXPECT_THROW(comm.StartComm(), ECommsError) << name;
        EXPECT_FALSE(comm.isOpen()) << name;
        EXPECT_FALSE(portAvailable(QString::fromLatin1(name))) << name;
    }
}

TEST_F(CommTest, AnOpenPortIsExclusive) {
    EXPECT_TRUE(portAvailable(QStringLiteral("COM1")));
    comm.StartComm();
    TComm second;
    second.setCommName(QStringLiteral("COM1"));
    EXPECT_THROW(second.StartComm(), ECommsError);
    EXPECT_FALSE(portAvailable(QStringLiteral("COM1")));
    comm.StopComm();
    comm.StopComm();  // closing a closed port does nothing
    EXPECT_TRUE(portAvailable(QStringLiteral("COM1")));
    second.StartComm();
    EXPECT_TRUE(second.isOpen());
}

}  // namespace
}  // namespace kv::detect
