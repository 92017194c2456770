#pragma once
// A 16550 UART whose registers are given their meaning on a terminal device (a real serial port
// or a pseudo-terminal):
//   transmit holding      -> write to the device
//   line status           -> data ready from a non-blocking read buffer; THRE and TEMT once the
//                            output has drained; overrun when that buffer overflowed
//   divisor latch         -> line speed 115200 / divisor, applied when the latch closes
//   line control          -> 8 data bits, no parity, 1 stop bit (the only form the driver uses)
//   modem control         -> DTR and RTS
//   interrupt enable      -> whether received bytes raise the interrupt (see interruptPending)
//   FIFO control          -> clears the receive buffer when asked
// A line that comes back after it was lost shows a break first (a zero byte with framing error
// and break), as a UART does when the line was interrupted, so the driver drops the packet that
// was cut off and reads the new stream from its start.
// A line-status poll that finds nothing stands for an ISA port read of about a microsecond: every
// kPollsPerWait such polls the adapter waits up to a millisecond for the device, so a budget of
// 65,534 polls lasts about 65 ms without spinning the processor. The first empty poll after a
// byte was taken (the interrupt service's status read) answers from the buffer alone, so that a
// received byte costs one read of the device and nothing more.
// The device is taken and given back by TerminalLine (terminal_line.h): which devices are refused,
// and what is saved at open and put back at close.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "common/uart_registers.h"
#include "platform/serial/terminal_line.h"

namespace kv::serial {

class TtyUart {
public:
    static constexpr uint32_t kPollsPerWait = 1000;
    static constexpr size_t kReceiveBufferSize = 4096;

    // The device to open now, or why none is to be opened now (held: the line waits, as for a
    // device that is absent; the reason is the open's why).
    struct Resolved {
        std::filesystem::path device;
        std::string held;
        DeviceNaming naming;  // what the link that named it says of the device
    };
    // resolveDevice gives the device to open each time (a COM link may point elsewhere later).
    explicit TtyUart(std::function<std::filesystem::path()> resolveDevice);
    explicit TtyUart(std::function<Resolved()> resolveDevice);
    ~TtyUart();
    TtyUart(const TtyUart&) = delete;
    TtyUart& operator=(const TtyUart&) = delete;

    uint8_t read(uint8_t offset);
    void write(uint8_t offset, uint8_t value);

    // What an open came to (see terminal_line.h); a held device is Unavailable.
    using Opened = kv::serial::Opened;
    // Opens the device exclusively and applies the registers' current line settings.
    Opened open();
    // Gives the device's own settings back and closes it; reason goes to the closed listener.
    void close(const std::string& reason);
    // The device went away (hang-up): closes it without touching its settings.
    void hangUp(const std::string& reason) { closeDevice(reason, false); }
    bool isOpen() const { return line_.isOpen(); }
    int fd() const { return line_.fd(); }
    const std::filesystem::path& device() const { return device_; }
    const LowLatency& lowLatency() const { return line_.lowLatency(); }

    // Moves what the device has into the receive buffer, at most kReceiveBufferSize bytes a call.
    // Detects a hang-up and closes.
    void pump();
    // The UART's interrupt line: the receive interrupt is enabled and a byte (or a break) waits.
    bool interruptPending() const { return (ier_ & uart::kIerReceive) && (breakInFifo_ || !rx_.empty()); }
    size_t bytesWaiting() const { return rx_.size(); }

    // Called before the device is closed (hang-up, read error, close()); the fd is still valid.
    std::function<void(int fd, const std::string& reason)> onClosing;
    // Called when the open line did not take a setting (its speed, or its own settings given back
    // at close); the line stays open as it is.
    std::function<void(const std::string& what)> onSettingFailed;

private:
    void settingFailed(const std::string& what);
    void closeDevice(const std::string& reason, bool restore);
    void touched(uint8_t offset, bool isRead);
    void applyLineSettings();
    void applyModemLines();
    void flushOutput();
    void idlePoll();
    void waitForDevice(int timeoutMs);
    // At most kReceiveBufferSize bytes a call: a line that never stops cannot hold the caller.
    void pullFromDevice();

    std::function<Resolved()> resolveDevice_;
    std::filesystem::path device_;
    TerminalLine line_;

    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, fcr_ = 0;
    uint16_t divisor_ = 0;
    bool overrun_ = false;
    std::deque<uint8_t> rx_;
    std::deque<uint8_t> tx_;
    uint32_t idlePolls_ = 0;
    bool everOpened_ = false;
    // A reopened line: a break character stands before the new stream's bytes, and its error
    // (framing, break) is reported by one line-status read.
    bool breakInFifo_ = false;
    bool breakToReport_ = false;
    // The break's error was reported after its character was taken, as the interrupt service
    // reads them: the drain of the broken packet that follows must not reach the new stream, so
    // the line status shows no data until another register is touched or the device is pumped.
    bool holdDevice_ = false;
};

}  // namespace kv::serial
