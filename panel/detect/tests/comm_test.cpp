// TComm against a pty linked as a COM port: line settings, blocks, writes, port names, exclusivity,
// the device given back, the far end hanging up, consoles refused.
#include "probe/comm.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <optional>

#include "panel/detect/port_availability.h"
#include "panel/detect/tests/detect_test_support.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/temp_root.h"
#include "tests/support/terminal_fixtures.h"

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

// Whatever the terminal was set to, the port programs it while open and gives it back as found,
// without the exclusive mark that would keep every later open out while the far end's keeper
// holds the terminal. (A pty has no modem lines: DTR and RTS go back on real ports only.)
TEST_F(CommTest, StopCommGivesTheDeviceItsOwnSettingsBack) {
    struct Case {
        const char* name;
        void (*set)(termios&);
    };
    const Case cases[] = {
        {"cooked with echo at 38400, XON on !",
         [](termios& t) {
             t.c_lflag |= ICANON | ECHO | ISIG;
             t.c_cc[VSTART] = '!';
             cfsetispeed(&t, B38400);
             cfsetospeed(&t, B38400);
         }},
        {"raw at 1200, 7E2 with hardware flow control",
         [](termios& t) {
             cfmakeraw(&t);
             t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
             t.c_iflag |= IXANY | INPCK;
             cfsetispeed(&t, B1200);
             cfsetospeed(&t, B1200);
         }},
    };
    comm.setBaudRate(19200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        termios before = lineSettings();
        c.set(before);
        ASSERT_EQ(tcsetattr(pty.terminalFd(), TCSANOW, &before), 0);
        before = lineSettings();
        comm.StartComm();
        const termios during = lineSettings();
        EXPECT_FALSE(kv::test::sameTerminalSettings(before, during));
        EXPECT_EQ(cfgetispeed(&during), B19200);
        comm.StopComm();
        EXPECT_TRUE(kv::test::sameTerminalSettings(before, lineSettings()));
        int exclusive = -1;
        ASSERT_EQ(ioctl(pty.terminalFd(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
    }
}

// The far end going away (touchsim killed, an adapter unplugged) stops the port; a line that
// comes back is opened again.
TEST_F(CommTest, AHangUpStopsThePortAndALaterStartOpensTheNewLine) {
    std::optional<PtyPort> far(std::in_place, 2);
    comm.setCommName(QStringLiteral("COM2"));
    comm.StartComm();
    far.reset();
    ASSERT_TRUE(kv::test::waitWithEvents([&] { return !comm.isOpen(); }));
    EXPECT_FALSE(comm.WriteCommData("\x44", 1));

    far.emplace(2);
    comm.StartComm();
    far->send(QByteArray("\xFF\x70", 2));
    ASSERT_TRUE(kv::test::waitWithEvents([&] { return !blocks.empty(); }));
    EXPECT_EQ(blocks[0], QByteArray("\xFF\x70", 2));
    EXPECT_TRUE(comm.WriteCommData("\x44", 1));
    ASSERT_TRUE(kv::test::waitWithEvents([&] { return !far->receivedBytes().isEmpty(); }));
}

// A COM link to the kernel's console (here the fixture's pty listed as one) is never opened.
TEST_F(CommTest, AConsoleNamedByTheComLinkIsRefused) {
    kv::test::ActiveConsoles consoles;
    consoles.set("tty0 " + pty.terminalName().substr(std::string("/dev/").size()));
    try {
        comm.StartComm();
        ADD_FAILURE() << "the console was opened";
    } catch (const ECommsError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot open COM1: an active console of the kernel"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(comm.isOpen());
}

}  // namespace
}  // namespace kv::detect
