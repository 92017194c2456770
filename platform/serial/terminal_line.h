#pragma once
// A terminal device (a real serial port or a pseudo-terminal) taken for a line of our own and
// given back as it was found.
// Only terminal devices that are no session's controlling terminal, no console (the system
// console, a virtual terminal, an active console of the kernel), not the pseudo-terminal
// multiplexer /dev/ptmx and, for a pseudo-terminal, the user's own are opened. The name is followed
// once: the device it reaches is held without being opened for use (O_PATH, so that no driver's
// open runs), checked on that descriptor, and only then opened for use through the same
// descriptor, never by its name again. The open one is exclusive (an advisory lock against cooperating
// programs, TIOCEXCL against any other open) and raw: 8 data bits, no parity, one stop bit, no
// flow control, non-blocking reads (an empty line reads as EAGAIN, a hang-up as 0 bytes).
// Its settings (termios, DTR and RTS, the exclusive mark) are saved at open and put back at close, unless the
// device went away. Where the device's driver allows it, the line is held with low latency
// (low_latency.h), given back with the flag as found.
#include <termios.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "platform/serial/low_latency.h"

namespace kv::serial {

// What an open came to: the line open, one to wait for (absent, busy or held back), or a device
// that must not be used (not a terminal, a session's controlling terminal, a console, another
// user's pseudo-terminal). why says what stood in the way; inUse marks a device another program
// holds (its own exclusive open or its lock).
struct Opened {
    enum class Outcome { Open, Unavailable, Refused };
    Outcome outcome = Outcome::Open;
    std::string why;
    bool inUse = false;
    explicit operator bool() const { return outcome == Outcome::Open; }
    bool refused() const { return outcome == Outcome::Refused; }
};

// What the one who names the device knows of it: the time the link that named it was made (a
// pseudo-terminal made after the link is not the one the link was made for: its number was left
// from an earlier terminal).
struct DeviceNaming {
    std::optional<timespec> linkMade;
};

// The checks of TerminalLine::open without opening the device for use (nothing on the line
// changes): Refused with the same reason the open would give, Unavailable for a device that is not
// there (or cannot be reached), Open when the open would go on to open it. A device no check can
// tell from a terminal without opening it passes.
Opened checkDevice(const std::filesystem::path& device, const DeviceNaming& naming = {});

class TerminalLine {
public:
    TerminalLine() = default;
    // A line still open is closed as it is: its owner gives it back with close() first.
    ~TerminalLine() = default;
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    // Checks the device, opens it exclusively and makes the line raw. On anything but Open the
    // device is left as it was found and nothing is held.
    Opened open(const std::filesystem::path& device, const DeviceNaming& naming = {});
    // Drops output not yet sent, gives the device its own settings back and closes it. Returns
    // what could not be given back and why (empty when all went back); closed in any case.
    std::vector<std::string> close();
    // The device went away (hang-up, read or write error): closes it without touching its settings.
    void hangUp() { fd_.reset(); }

    bool isOpen() const { return bool(fd_); }
    int fd() const { return fd_.get(); }
    // Whether the open line has low latency, or why not.
    const LowLatency& lowLatency() const { return lowLatency_; }

private:
    // Takes the line opened and checked for our use: exclusive, its settings saved, raw.
    Opened take(UniqueFd fd);

    UniqueFd fd_;
    termios saved_{};      // the device's settings when we opened it
    int savedLines_ = -1;  // its DTR and RTS then (-1: it has no modem lines)
    bool savedExclusive_ = false;
    LowLatency lowLatency_;
};

}  // namespace kv::serial
