// The 16550 adapter on a pseudo-terminal: what each register means on the line.
#include "platform/serial/tty_uart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/serial/line_speed.h"
#include "platform/serial/terminal_kind.h"
#include "tests/support/terminal_fixtures.h"
#include "tests/support/unprivileged_user.h"

using namespace kv::serial;
namespace uart = kv::uart;

namespace kv::test {
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace kv::test

namespace {

// The far end of the line: the pty's master side.
class PtyLine : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        terminal_ = ptsname(master_);
        // Holding the terminal side open keeps the pty's number taken after the far end hangs up,
        // so a pty that a test running in parallel opens cannot take over the name.
        pinned_ = open(terminal_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(pinned_, 0);
        uart_ = std::make_unique<TtyUart>([this] { return std::filesystem::path(terminal_); });
        const auto opened = uart_->open();
        ASSERT_TRUE(opened) << opened.why;
    }
    void TearDown() override {
        uart_.reset();
        if (master_ >= 0) close(master_);
        if (pinned_ >= 0) close(pinned_);
    }
    void farSends(std::vector<uint8_t> bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads at the far end until count bytes came (each byte written may arrive on its own) or a
    // generous time passed.
    std::vector<uint8_t> farReceives(size_t count) {
        std::vector<uint8_t> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            uint8_t buf[64];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // Polls the line status until data is ready (generous bound).
    bool dataReady() {
        for (int i = 0; i < 5 * 65534; ++i)
            if (uart_->read(uart::kLsr) & uart::kLsrDataReady) return true;
        return false;
    }
    // Pumps the device until count bytes wait in the receive buffer (generous bound).
    bool waitForBuffered(size_t count) {
        for (int i = 0; i < 1000 && uart_->bytesWaiting() < count; ++i) {
            pollfd p{uart_->fd(), POLLIN, 0};
            poll(&p, 1, 10);
            uart_->pump();
        }
        return uart_->bytesWaiting() >= count;
    }
    // Whether bytes wait on the terminal side, without taking them.
    bool terminalReadable() {
        pollfd p{pinned_, POLLIN, 0};
        return poll(&p, 1, 5000) == 1;
    }
    void setDivisor(uint8_t d) {
        uart_->write(uart::kLcr, uart_->read(uart::kLcr) | 0x80);
        uart_->write(uart::kIer, 0);
        uart_->write(uart::kData, d);
        uart_->write(uart::kLcr, 0x03);
    }

    int master_ = -1;
    int pinned_ = -1;
    std::string terminal_;
    std::unique_ptr<TtyUart> uart_;
};

}  // namespace

TEST_F(PtyLine, DivisorLatchSetsTheLineSpeed) {
    for (auto [divisor, baud] : {std::pair<uint8_t, uint32_t>{6, 19200}, {96, 1200}, {12, 9600}}) {
        setDivisor(divisor);
        EXPECT_EQ(lineBaud(master_), baud);
    }
    // While the latch is open, offset 0 and 1 are the divisor, not data and interrupt enable.
    uart_->write(uart::kLcr, 0x83);
    EXPECT_EQ(uart_->read(uart::kData), 12);
    uart_->write(uart::kLcr, 0x03);
    EXPECT_EQ(uart_->read(uart::kIer), 0);
}

TEST_F(PtyLine, TransmitReceiveAndInterruptIdentification) {
    uart_->write(uart::kData, 0x44);
    uart_->write(uart::kData, 0x47);
    EXPECT_EQ(uart_->read(uart::kLsr) & (uart::kLsrThrEmpty | uart::kLsrTxEmpty),
              uart::kLsrThrEmpty | uart::kLsrTxEmpty);
    EXPECT_EQ(farReceives(2), std::vector<uint8_t>({0x44, 0x47}));

    farSends({0xFF, 0x70});
    ASSERT_TRUE(dataReady());
    EXPECT_EQ(uart_->read(uart::kIirFcr) & 0x01, 0x01);  // receive interrupt off: nothing pending
    EXPECT_FALSE(uart_->interruptPending());
    uart_->write(uart::kIer, 0x01);
    EXPECT_EQ(uart_->read(uart::kIirFcr) & 0x0F, 0x04);
    EXPECT_TRUE(uart_->interruptPending());
    EXPECT_EQ(uart_->read(uart::kData), 0xFF);
    EXPECT_EQ(uart_->read(uart::kData), 0x70);
    EXPECT_FALSE(uart_->interruptPending());
}

TEST_F(PtyLine, FifoControlClearsTheReceiveBuffer) {
    farSends({1, 2, 3});
    ASSERT_TRUE(dataReady());
    uart_->write(uart::kIirFcr, 0x83);
    EXPECT_EQ(uart_->read(uart::kLsr) & uart::kLsrDataReady, 0);
    EXPECT_EQ(uart_->read(uart::kIirFcr) & 0xC0, 0xC0);
}

TEST_F(PtyLine, AnEmptyPollBudgetEndsWithoutData) {
    // One acknowledgement stage's budget on a silent line: it ends, and finds nothing.
    auto start = std::chrono::steady_clock::now();
    int ready = 0;
    for (int i = 0; i < 65534; ++i) ready += uart_->read(uart::kLsr) & uart::kLsrDataReady;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(ready, 0);
    RecordProperty("budget_ms", int(ms.count()));  // informative only
}

TEST_F(PtyLine, HangUpClosesTheLine) {
    std::string reason;
    uart_->onClosing = [&](int, const std::string& why) { reason = why; };
    close(master_);
    master_ = -1;
    uart_->pump();
    EXPECT_FALSE(uart_->isOpen());
    EXPECT_FALSE(reason.empty());
    // A closed line reads as an idle UART and takes writes without failing.
    uart_->write(uart::kData, 0x44);
    EXPECT_EQ(uart_->read(uart::kLsr), uart::kLsrThrEmpty | uart::kLsrTxEmpty);
    EXPECT_FALSE(uart_->open());
}

TEST(TtyUart, RefusesWhatIsNotATerminalAndASecondUser) {
    TtyUart notTty([] { return std::filesystem::path("/dev/null"); });
    EXPECT_FALSE(notTty.open());
    TtyUart missing([] { return std::filesystem::path(); });
    EXPECT_FALSE(missing.open());

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    std::string name = ptsname(master);
    TtyUart first([&] { return std::filesystem::path(name); });
    TtyUart second([&] { return std::filesystem::path(name); });
    EXPECT_TRUE(first.open());
    EXPECT_FALSE(second.open());
    close(master);
}

// The consoles are refused by name (before anything is opened) and by device number (any other
// node for them, and what the kernel lists as its active consoles); a first serial port that is
// no console stays usable.
TEST(TtyUart, ConsolesAreRefusedAndAPlainSerialPortIsNot) {
    kv::test::ActiveConsoles consoles;  // "tty0"
    const std::filesystem::path& folder = consoles.folder();
    std::filesystem::create_symlink("/dev/tty3", folder / "com1");
    struct {
        const char* device;
        const char* why;  // "" for a device that is no console
    } byName[] = {{"/dev/console", "the system console"},
                  {"/dev/tty0", "a virtual terminal"},
                  {"/dev/tty12", "a virtual terminal"},
                  {"/dev/tty", "the controlling terminal"},
                  {"/dev/ttyS0", ""},
                  {"/dev/ttyUSB0", ""},
                  {"/dev/serial/by-id/usb-FTDI-if00-port0", ""}};
    for (const auto& c : byName) {
        if (*c.why) {
            EXPECT_EQ(consoleByName(c.device).rfind(c.why, 0), 0u)
                << c.device << ": " << consoleByName(c.device);
        } else {
            EXPECT_EQ(consoleByName(c.device), "") << c.device;
        }
        TtyUart uart([&] { return std::filesystem::path(c.device); });
        if (*c.why) {
            const auto opened = uart.open();
            EXPECT_FALSE(opened) << c.device;
            EXPECT_TRUE(opened.refused()) << c.device;
        }
    }
    EXPECT_NE(consoleByName(folder / "com1").find("/dev/tty3"), std::string::npos) << "through a link";
    EXPECT_NE(consoleByNumber(makedev(5, 1)), "");
    EXPECT_NE(consoleByNumber(makedev(4, 0)), "");
    EXPECT_NE(consoleByNumber(makedev(4, 63)), "");
    EXPECT_EQ(consoleByNumber(makedev(4, 64)), "") << "ttyS0 is not the console here";

    // The kernel's console on a serial port: here the fixture names a pty of the test's own.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    const std::string name = ptsname(master);
    TtyUart plain([&] { return std::filesystem::path(name); });
    const auto plainOpened = plain.open();
    EXPECT_TRUE(plainOpened) << plainOpened.why;
    plain.close("done");
    consoles.set("tty0 " + name.substr(5));
    TtyUart console([&] { return std::filesystem::path(name); });
    const auto consoleOpened = console.open();
    EXPECT_FALSE(consoleOpened);
    EXPECT_TRUE(consoleOpened.refused());
    EXPECT_NE(consoleOpened.why.find("an active console of the kernel"), std::string::npos)
        << consoleOpened.why;
    close(master);
}

// A line that comes back shows a break before the bytes of the new stream, and those bytes are
// not swallowed by the interrupt service's drain of the broken packet.
TEST_F(PtyLine, AReopenedLineShowsABreakBeforeItsNewBytes) {
    uart_->close("unplugged");
    uart_->write(uart::kIer, 0x01);
    farSends({0xFF, 0xFC});
    const auto opened = uart_->open();
    ASSERT_TRUE(opened) << opened.why;
    ASSERT_TRUE(uart_->interruptPending());
    uart_->pump();  // the host's wake-up: the break is still first
    ASSERT_TRUE(waitForBuffered(2));
    // The interrupt service: the character, then its status, then the drain.
    EXPECT_EQ(uart_->read(uart::kData), 0x00);
    EXPECT_EQ(uart_->read(uart::kLsr) & (uart::kLsrFraming | uart::kLsrBreak),
              uart::kLsrFraming | uart::kLsrBreak);
    EXPECT_EQ(uart_->read(uart::kLsr) & uart::kLsrDataReady, 0) << "the drain must not reach the new stream";
    // The next interrupt finds the new stream.
    EXPECT_EQ(uart_->read(uart::kIirFcr) & 0x0F, 0x04);
    ASSERT_TRUE(dataReady());
    EXPECT_EQ(uart_->read(uart::kData), 0xFF);
    EXPECT_EQ(uart_->read(uart::kData), 0xFC);
}

// A controller exchange right after a reopen polls the line status first: it sees the break as a
// received zero byte and then the new stream's bytes, with no wake-up of the host in between.
TEST_F(PtyLine, AReopenedLineIsReadAtOnceByAPollingExchange) {
    uart_->close("unplugged");
    const auto opened = uart_->open();
    ASSERT_TRUE(opened) << opened.why;
    farSends({0xFF, 0x70, 0x00});
    EXPECT_EQ(uart_->read(uart::kLsr) & (uart::kLsrDataReady | uart::kLsrFraming | uart::kLsrBreak),
              uart::kLsrDataReady | uart::kLsrFraming | uart::kLsrBreak);
    EXPECT_EQ(uart_->read(uart::kData), 0x00);
    std::vector<uint8_t> got;
    for (int i = 0; i < 5 * 65534 && got.size() < 3; ++i)
        if (uart_->read(uart::kLsr) & uart::kLsrDataReady) got.push_back(uart_->read(uart::kData));
    EXPECT_EQ(got, std::vector<uint8_t>({0xFF, 0x70, 0x00}));
}

// The interrupt service takes a byte and reads the status: that status comes from what was read
// before, not from another look at the device. The next poll does look.
TEST_F(PtyLine, TheStatusReadAfterAByteAnswersFromTheBuffer) {
    farSends({0x01});
    ASSERT_TRUE(waitForBuffered(1));
    farSends({0x02});
    ASSERT_TRUE(terminalReadable());
    EXPECT_EQ(uart_->read(uart::kData), 0x01);
    EXPECT_EQ(uart_->read(uart::kLsr) & uart::kLsrDataReady, 0);
    ASSERT_TRUE(dataReady());
    EXPECT_EQ(uart_->read(uart::kData), 0x02);
}

// Whatever the terminal was set to, the line is programmed while open and given back as found.
TEST(TtyUartSettings, ATerminalIsGivenBackAsItWasFound) {
    struct Case {
        const char* name;
        void (*set)(termios&);
    };
    const Case cases[] = {
        {"cooked with echo at 38400",
         [](termios& t) {
             t.c_lflag |= ICANON | ECHO | ISIG;
             cfsetispeed(&t, B38400);
             cfsetospeed(&t, B38400);
         }},
        {"raw at 1200 with flow control",
         [](termios& t) {
             cfmakeraw(&t);
             t.c_cflag |= CRTSCTS;
             t.c_iflag |= IXON;
             cfsetispeed(&t, B1200);
             cfsetospeed(&t, B1200);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        std::string name = ptsname(master);
        int peer = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps the settings alive
        ASSERT_GE(peer, 0);
        termios before{};
        tcgetattr(peer, &before);
        c.set(before);
        ASSERT_EQ(tcsetattr(peer, TCSANOW, &before), 0);
        tcgetattr(peer, &before);
        {
            TtyUart uart([&] { return std::filesystem::path(name); });
            const auto opened = uart.open();
            ASSERT_TRUE(opened) << opened.why;
            uart.write(uart::kLcr, 0x83);
            uart.write(uart::kData, 6);
            uart.write(uart::kLcr, 0x03);
            termios during{};
            tcgetattr(peer, &during);
            EXPECT_FALSE(kv::test::sameTerminalSettings(before, during));
            EXPECT_EQ(during.c_lflag & ECHO, 0u);
            uart.close("driver unloaded");
        }
        termios after{};
        tcgetattr(peer, &after);
        EXPECT_TRUE(kv::test::sameTerminalSettings(before, after));
        close(peer);
        close(master);
    }
}

// What must not be taken as the controller's line is refused with its reason and left alone;
// an absent device is only missing (it may come).
TEST(TtyUartRefusal, OnlyAFreeTerminalIsTaken) {
    char dir[] = "/tmp/kvttyXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::filesystem::path folder(dir);
    const auto file = folder / "file";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fputs("data", f);
        std::fclose(f);
    }
    const auto fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // A terminal that a session (a shell, say) has as its controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    const std::string shellTerminal = ptsname(master);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t shell = fork();
    if (shell == 0) {
        setsid();
        int t = open(shellTerminal.c_str(), O_RDWR);
        if (t < 0 || ioctl(t, TIOCSCTTY, 0) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    termios shellBefore{};
    tcgetattr(master, &shellBefore);

    // Another user's terminal window (tests run as root, which can give it away).
    int hisMaster = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(hisMaster, 0);
    grantpt(hisMaster);
    unlockpt(hisMaster);
    const std::string hisTerminal = ptsname(hisMaster);
    const bool given = chown(hisTerminal.c_str(), kv::test::kUnprivilegedId, gid_t(-1)) == 0;
    termios hisBefore{};
    tcgetattr(hisMaster, &hisBefore);

    struct Case {
        std::filesystem::path device;
        bool refused;
        const char* reason;
    };
    std::vector<Case> cases = {
        {file, true, "not a terminal device"},
        {fifo, true, "not a terminal device"},
        {"/dev/null", true, "not a terminal device"},
        {"/dev/zero", true, "not a terminal device"},
        {"/dev/ptmx", true, "the pseudo-terminal multiplexer (/dev/ptmx)"},
        {shellTerminal, true, "the controlling terminal of session"},
        {folder / "absent", false, "No such file"},
    };
    if (given)
        cases.push_back({hisTerminal, true, "a pseudo-terminal of uid 65534, not of this user"});
    else
        std::printf("skipped another user's terminal: giving it away needs root\n");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.device.string());
        TtyUart uart([&] { return k.device; });
        const auto opened = uart.open();
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.refused(), k.refused);
        EXPECT_NE(opened.why.find(k.reason), std::string::npos) << opened.why;
        // What kvreg asks before it links a port: the same answer, nothing opened.
        const auto checked = checkDevice(k.device);
        EXPECT_EQ(checked.refused(), k.refused);
        EXPECT_EQ(checked.why, opened.why);
    }
    termios hisAfter{};
    tcgetattr(hisMaster, &hisAfter);
    EXPECT_EQ(hisAfter.c_lflag, hisBefore.c_lflag);
    close(hisMaster);
    EXPECT_EQ(kv::test::readAll(file), "data");
    termios shellAfter{};
    tcgetattr(master, &shellAfter);
    EXPECT_EQ(shellAfter.c_lflag, shellBefore.c_lflag);

    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    close(master);
    close(ready[0]);
    close(ready[1]);
    std::filesystem::remove_all(folder);
}

// A pseudo-terminal's number is all that names it: a terminal made after the link that names it
// got a number an earlier one left, so the link is not for it (a crashed touchsim's link, the
// next terminal window). One made before its link is taken.
TEST(TerminalLineNaming, APseudoTerminalMadeAfterItsLinkIsRefused) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    const std::string name = ptsname(master);
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    timespec before = st.st_ctim;
    before.tv_sec -= 1;
    TerminalLine line;
    const auto stale = line.open(name, DeviceNaming{before});
    EXPECT_TRUE(stale.refused());
    EXPECT_NE(stale.why.find("the link is older than the pseudo-terminal " + name), std::string::npos)
        << stale.why;
    EXPECT_FALSE(line.isOpen());
    const auto fresh = line.open(name, DeviceNaming{st.st_ctim});
    EXPECT_TRUE(fresh) << fresh.why;
    line.close();
    close(master);
}
