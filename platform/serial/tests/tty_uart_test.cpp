// The 16550 adapter on a pseudo-terminal: what each register means on the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/serial/line_speed.h"
#include "platform/serial/tty_uart.h"

using namespace kv::serial;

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
        uart_ = std::make_unique<TtyUart>([this] { return std::filesystem::path(terminal_); });
        ASSERT_TRUE(uart_->open()) << uart_->lastError();
    }
    void TearDown() override {
        uart_.reset();
        if (master_ >= 0) close(master_);
    }
    void farSends(std::vector<uint8_t> bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::vector<uint8_t> farReceives() {
        std::vector<uint8_t> got;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return got;
        uint8_t buf[64];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) got.assign(buf, buf + n);
        return got;
    }
    // Polls the line status until data is ready (generous bound).
    bool dataReady() {
        for (int i = 0; i < 5 * 65534; ++i)
            if (uart_->read(reg::LSR) & lsr::DataReady) return true;
        return false;
    }
    void setDivisor(uint8_t d) {
        uart_->write(reg::LCR, uart_->read(reg::LCR) | 0x80);
        uart_->write(reg::IER_DLM, 0);
        uart_->write(reg::RBR_THR_DLL, d);
        uart_->write(reg::LCR, 0x03);
    }

    int master_ = -1;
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
    uart_->write(reg::LCR, 0x83);
    EXPECT_EQ(uart_->read(reg::RBR_THR_DLL), 12);
    uart_->write(reg::LCR, 0x03);
    EXPECT_EQ(uart_->read(reg::IER_DLM), 0);
}

TEST_F(PtyLine, TransmitReceiveAndInterruptIdentification) {
    uart_->write(reg::RBR_THR_DLL, 0x44);
    uart_->write(reg::RBR_THR_DLL, 0x47);
    EXPECT_EQ(uart_->read(reg::LSR) & (lsr::Thre | lsr::Temt), lsr::Thre | lsr::Temt);
    EXPECT_EQ(farReceives(), std::vector<uint8_t>({0x44, 0x47}));

    farSends({0xFF, 0x70});
    ASSERT_TRUE(dataReady());
    EXPECT_EQ(uart_->read(reg::IIR_FCR) & 0x01, 0x01);  // receive interrupt off: nothing pending
    EXPECT_FALSE(uart_->interruptPending());
    uart_->write(reg::IER_DLM, 0x01);
    EXPECT_EQ(uart_->read(reg::IIR_FCR) & 0x0F, 0x04);
    EXPECT_TRUE(uart_->interruptPending());
    EXPECT_EQ(uart_->read(reg::RBR_THR_DLL), 0xFF);
    EXPECT_EQ(uart_->read(reg::RBR_THR_DLL), 0x70);
    EXPECT_FALSE(uart_->interruptPending());
}

TEST_F(PtyLine, FifoControlClearsTheReceiveBuffer) {
    farSends({1, 2, 3});
    ASSERT_TRUE(dataReady());
    uart_->write(reg::IIR_FCR, 0x83);
    EXPECT_EQ(uart_->read(reg::LSR) & lsr::DataReady, 0);
    EXPECT_EQ(uart_->read(reg::IIR_FCR) & 0xC0, 0xC0);
}

TEST_F(PtyLine, AnEmptyPollBudgetEndsWithoutData) {
    // One acknowledgement stage's budget on a silent line: it ends, and finds nothing.
    auto start = std::chrono::steady_clock::now();
    int ready = 0;
    for (int i = 0; i < 65534; ++i) ready += uart_->read(reg::LSR) & lsr::DataReady;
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
    uart_->write(reg::RBR_THR_DLL, 0x44);
    EXPECT_EQ(uart_->read(reg::LSR), lsr::Thre | lsr::Temt);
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

// A line that comes back shows a break before the bytes of the new stream, and those bytes are
// not swallowed by the interrupt service's drain of the broken packet.
TEST_F(PtyLine, AReopenedLineShowsABreakBeforeItsNewBytes) {
    uart_->close("unplugged");
    uart_->write(reg::IER_DLM, 0x01);
    farSends({0xFF, 0xFC});
    ASSERT_TRUE(uart_->open()) << uart_->lastError();
    ASSERT_TRUE(uart_->interruptPending());
    uart_->pump();  // the host's wake-up: the break is still first
    EXPECT_EQ(uart_->read(reg::RBR_THR_DLL), 0x00);
    EXPECT_EQ(uart_->read(reg::LSR) & (lsr::Framing | lsr::Break | lsr::DataReady),
              lsr::Framing | lsr::Break | lsr::DataReady);
    EXPECT_EQ(uart_->read(reg::LSR) & lsr::DataReady, 0) << "the drain must not reach the new stream";
    uart_->pump();
    ASSERT_TRUE(dataReady());
    EXPECT_EQ(uart_->read(reg::RBR_THR_DLL), 0xFF);
    EXPECT_EQ(uart_->read(reg::RBR_THR_DLL), 0xFC);
}
