#include "platform/serial/tty_uart.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/serial/line_io.h"
#include "platform/serial/line_speed.h"

namespace kv::serial {

TtyUart::TtyUart(std::function<std::filesystem::path()> resolveDevice)
    : resolveDevice_([resolve = std::move(resolveDevice)] {
          return Resolved{resolve(), {}, {}};
      }) {}

TtyUart::TtyUart(std::function<Resolved()> resolveDevice) : resolveDevice_(std::move(resolveDevice)) {}

// A line still open here is closed as it is: its owner gives it back with close() first, as the
// driver host does when the driver unloads.
TtyUart::~TtyUart() = default;

void TtyUart::settingFailed(const std::string& what) {
    if (onSettingFailed) onSettingFailed(what + ": " + std::strerror(errno));
}

TtyUart::Opened TtyUart::open() {
    if (line_.isOpen()) return {};
    Resolved resolved = resolveDevice_();
    device_ = std::move(resolved.device);
    if (!resolved.held.empty()) return {Opened::Outcome::Unavailable, resolved.held};
    const Opened opened = line_.open(device_, resolved.naming);
    if (!opened) return opened;
    // A line that comes back starts a new stream: what was left of the old one is gone with it.
    rx_.clear();
    overrun_ = false;
    breakInFifo_ = breakToReport_ = everOpened_;
    holdDevice_ = false;
    everOpened_ = true;
    applyLineSettings();
    applyModemLines();
    return {};
}

void TtyUart::close(const std::string& reason) {
    closeDevice(reason, true);
}

void TtyUart::closeDevice(const std::string& reason, bool restore) {
    if (!line_.isOpen()) return;
    if (onClosing) onClosing(line_.fd(), reason);
    if (restore) {
        for (const std::string& failed : line_.close())
            if (onSettingFailed) onSettingFailed(failed);
    } else {
        line_.hangUp();
    }
    tx_.clear();
}

void TtyUart::applyLineSettings() {
    if (!line_.isOpen() || divisor_ == 0) return;
    const uint32_t baud = uart::kClockBaud / divisor_;
    auto speed = termiosSpeed(baud);
    if (!speed) return;  // no such speed on this line: it keeps the one it has
    termios t{};
    // Either failure leaves the line at the speed it has, as the driver's own probing expects of
    // a speed the controller does not answer at.
    if (tcgetattr(line_.fd(), &t) != 0) return settingFailed("cannot read the line settings");
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS8;
    if (tcsetattr(line_.fd(), TCSANOW, &t) != 0)
        settingFailed("cannot set the line speed to " + std::to_string(baud) + " bit/s");
}

void TtyUart::applyModemLines() {
    if (!line_.isOpen()) return;
    int lines = TIOCM_DTR | TIOCM_RTS;
    int on = ((mcr_ & uart::kMcrDtr) ? TIOCM_DTR : 0) | ((mcr_ & uart::kMcrRts) ? TIOCM_RTS : 0);
    // A pseudo-terminal has no modem lines: these fail there, and that does not matter.
    (void)ioctl(line_.fd(), TIOCMBIC, &lines);
    if (on) (void)ioctl(line_.fd(), TIOCMBIS, &on);
}

void TtyUart::pump() {
    // Take what the device has, whoever reads the buffer, but no more than one buffer's worth a
    // call: bytes left wake the owner's loop again, after whatever else it has to do, so that a
    // line that never stops does not starve the rest.
    holdDevice_ = false;
    pullFromDevice();
}

void TtyUart::touched(uint8_t offset, bool isRead) {
    // The drain that follows a reported break reads only the status and the data registers; any
    // other access starts something new, which reads the device again.
    if (holdDevice_ && !(isRead && (offset == uart::kLsr || offset == uart::kData))) holdDevice_ = false;
}

void TtyUart::pullFromDevice() {
    if (!line_.isOpen() || holdDevice_) return;
    uint8_t buf[512];
    for (size_t taken = 0; taken < kReceiveBufferSize;) {
        const LineTransfer t = readLine(line_.fd(), buf, std::min(sizeof buf, kReceiveBufferSize - taken));
        for (size_t i = 0; i < t.bytes; ++i) {
            if (rx_.size() >= kReceiveBufferSize) {
                rx_.pop_front();
                overrun_ = true;
            }
            rx_.push_back(buf[i]);
        }
        taken += t.bytes;
        if (t.lost()) {
            closeDevice(t.end == LineTransfer::End::HangUp
                            ? "hang-up"
                            : std::string("read error: ") + std::strerror(t.error),
                        false);
            return;
        }
        if (t.end != LineTransfer::End::Done) return;
    }
}

void TtyUart::flushOutput() {
    while (line_.isOpen() && !tx_.empty()) {
        uint8_t buf[256];
        size_t n = 0;
        for (; n < sizeof buf && n < tx_.size(); ++n) buf[n] = tx_[n];
        const LineTransfer t = writeLine(line_.fd(), buf, n);
        tx_.erase(tx_.begin(), tx_.begin() + ptrdiff_t(t.bytes));
        if (t.lost()) {
            closeDevice(std::string("write error: ") + std::strerror(t.error), false);
            return;
        }
        if (t.end != LineTransfer::End::Done) return;
    }
}

void TtyUart::waitForDevice(int timeoutMs) {
    if (!line_.isOpen()) {
        timespec ts{0, long(timeoutMs) * 1000000L};
        nanosleep(&ts, nullptr);
        return;
    }
    pollfd p{line_.fd(), short(POLLIN | (tx_.empty() ? 0 : POLLOUT)), 0};
    poll(&p, 1, timeoutMs);
}

void TtyUart::idlePoll() {
    // The first empty poll after a byte was taken answers from the buffer; the second looks at
    // the device at once; then one short wait per kPollsPerWait, so that the polls in between
    // cost nothing but their count.
    const uint32_t n = idlePolls_++;
    if (n == 0) return;
    if ((n - 1) % kPollsPerWait == 0) {
        waitForDevice(n == 1 ? 0 : 1);
        flushOutput();
        pullFromDevice();
    }
}

uint8_t TtyUart::read(uint8_t offset) {
    touched(offset % uart::kRegisterCount, true);
    bool dlab = lcr_ & uart::kLcrDivisorLatch;
    switch (offset % uart::kRegisterCount) {
        case uart::kData: {
            if (dlab) return uint8_t(divisor_);
            if (breakInFifo_) {
                breakInFifo_ = false;
                return 0;  // the break character
            }
            if (rx_.empty()) pullFromDevice();
            if (rx_.empty()) return 0;
            uint8_t b = rx_.front();
            rx_.pop_front();
            idlePolls_ = 0;
            return b;
        }
        case uart::kIer:
            return dlab ? uint8_t(divisor_ >> 8) : ier_;
        case uart::kIirFcr: {
            uint8_t fifo = (fcr_ & uart::kFcrFifoOn) ? uart::kIirFifosOn : 0x00;
            return uint8_t(fifo | (interruptPending() ? uart::kIirReceivedData : uart::kIirNothingPending));
        }
        case uart::kLcr:
            return lcr_;
        case uart::kMcr:
            return mcr_;
        case uart::kLsr: {
            const uint8_t idle = tx_.empty() ? uart::kLsrThrEmpty | uart::kLsrTxEmpty : 0;
            if (breakToReport_) {
                breakToReport_ = false;
                if (breakInFifo_)
                    return uint8_t(uart::kLsrDataReady | uart::kLsrFraming | uart::kLsrBreak | idle);
                holdDevice_ = true;
                return uint8_t(uart::kLsrFraming | uart::kLsrBreak | idle);
            }
            if (breakInFifo_) return uint8_t(uart::kLsrDataReady | idle);
            if (holdDevice_) return idle;
            if (rx_.empty() || !tx_.empty()) idlePoll();
            uint8_t s = 0;
            if (!rx_.empty()) s |= uart::kLsrDataReady;
            if (overrun_) s |= uart::kLsrOverrun;
            overrun_ = false;
            if (tx_.empty()) s |= uart::kLsrThrEmpty | uart::kLsrTxEmpty;
            return s;
        }
        case uart::kMsr:
            return 0;
        default:
            return scr_;
    }
}

void TtyUart::write(uint8_t offset, uint8_t value) {
    touched(offset % uart::kRegisterCount, false);
    bool dlab = lcr_ & uart::kLcrDivisorLatch;
    switch (offset % uart::kRegisterCount) {
        case uart::kData:
            if (dlab) {
                divisor_ = uint16_t((divisor_ & 0xFF00) | value);
            } else if (line_.isOpen()) {
                tx_.push_back(value);
                flushOutput();
            }
            return;
        case uart::kIer:
            if (dlab)
                divisor_ = uint16_t((divisor_ & 0x00FF) | value << 8);
            else
                ier_ = value & uart::kIerAll;
            return;
        case uart::kIirFcr:
            fcr_ = value;
            if (value & uart::kFcrClearReceive) {
                rx_.clear();
                if (line_.isOpen())
                    (void)tcflush(line_.fd(), TCIFLUSH);  // what is left is read as noise and dropped
            }
            return;
        case uart::kLcr: {
            bool latchClosing = (lcr_ & uart::kLcrDivisorLatch) && !(value & uart::kLcrDivisorLatch);
            lcr_ = value;
            if (latchClosing) applyLineSettings();
            return;
        }
        case uart::kMcr:
            mcr_ = value;
            applyModemLines();
            return;
        case uart::kScr:
            scr_ = value;
            return;
        default:
            return;
    }
}

}  // namespace kv::serial
