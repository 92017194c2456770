#include "platform/serial/terminal_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/serial/controlling_terminal.h"
#include "platform/serial/low_latency.h"
#include "platform/serial/terminal_kind.h"

namespace kv::serial {

namespace {

Opened refused(std::string why) {
    return {Opened::Outcome::Refused, std::move(why)};
}

Opened unavailable(std::string why, bool inUse = false) {
    return {Opened::Outcome::Unavailable, std::move(why), inUse};
}

bool newer(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Why the device held (reached, not opened for use) must not be taken; Open when nothing stands
// in the way. The descriptor is an O_PATH one: everything here is read from the inode.
Opened checkHeld(int held, const std::filesystem::path& device, const DeviceNaming& naming) {
    struct stat st {};
    if (fstat(held, &st) != 0) return unavailable(std::strerror(errno));
    if (!S_ISCHR(st.st_mode)) return refused("not a terminal device");
    // Another name for a console (a node made elsewhere, the kernel's console on a serial port).
    if (std::string why = consoleByNumber(st.st_rdev); !why.empty()) return refused(why);
    if (isPseudoTerminalMultiplexer(st.st_rdev))
        return refused(
            "the pseudo-terminal multiplexer (/dev/ptmx), which makes a new terminal at each "
            "open, not a line");
    const bool pseudo = isPseudoTerminalNumber(st.st_rdev);
    // Another user's pseudo-terminal is his terminal window or his program's line, never ours.
    if (pseudo && st.st_uid != ::geteuid())
        return refused("a pseudo-terminal of uid " + std::to_string(st.st_uid) + ", not of this user");
    // A pseudo-terminal made after the link that names it got a number left by an earlier one.
    if (pseudo && naming.linkMade && newer(st.st_ctim, *naming.linkMade))
        return refused("the link is older than the pseudo-terminal " + device.string() +
                       " it names: that number was left by an earlier terminal; make the link anew");
    // Devices the kernel files elsewhere (/dev/null, /dev/zero, a disk) are refused unopened.
    if (!pseudo && isTerminalClass(st.st_rdev) == false) return refused("not a terminal device");
    // A login's, a shell's or the console's terminal: taking it would turn its user's typing into
    // our input and switch its echo off.
    if (auto session = controllingSession(held))
        return refused("the controlling terminal of session " + std::to_string(*session));
    return {};
}

// The device the name reaches, held for the checks without being opened for use.
UniqueFd reach(const std::filesystem::path& device, Opened& failed) {
    UniqueFd held(::open(device.c_str(), O_PATH | O_CLOEXEC));
    if (!held) failed = unavailable(std::strerror(errno));
    return held;
}

}  // namespace

Opened checkDevice(const std::filesystem::path& device, const DeviceNaming& naming) {
    if (device.empty()) return unavailable("no device");
    if (std::string why = consoleByName(device); !why.empty()) return refused(why);
    Opened failed;
    const UniqueFd held = reach(device, failed);
    if (!held) return failed;
    return checkHeld(held.get(), device, naming);
}

Opened TerminalLine::open(const std::filesystem::path& device, const DeviceNaming& naming) {
    if (fd_) return {};
    if (device.empty()) return unavailable("no device");
    // The console is refused by its name before anything is reached.
    if (std::string why = consoleByName(device); !why.empty()) return refused(why);
    Opened failed;
    const UniqueFd held = reach(device, failed);
    if (!held) return failed;
    if (Opened checked = checkHeld(held.get(), device, naming); !checked) return checked;
    // Opened for use through the descriptor checked, not by its name again: a link flipped since
    // changes nothing. Without /proc the name is opened and must reach the same device.
    const std::string self = "/proc/self/fd/" + std::to_string(held.get());
    constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    UniqueFd fd(::open(self.c_str(), kFlags));
    int err = errno;
    if (!fd && err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        fd.reset(::open(device.c_str(), kFlags));
        err = errno;
    }
    // EBUSY: another program opened the terminal for its exclusive use (TIOCEXCL).
    if (!fd) return unavailable(std::strerror(err), err == EBUSY);
    struct stat checked {
    }, opened{};
    if (fstat(held.get(), &checked) != 0 || fstat(fd.get(), &opened) != 0 ||
        opened.st_rdev != checked.st_rdev || opened.st_ino != checked.st_ino ||
        opened.st_dev != checked.st_dev)
        return unavailable("the device changed while it was opened");
    // What no check could tell without opening it.
    if (!isatty(fd.get())) return refused("not a terminal device");
    return take(std::move(fd));
}

Opened TerminalLine::take(UniqueFd fd) {
    // Exclusive use: no second open of the terminal, and no other cooperating program.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return unavailable("in use by another program", true);
    if (tcgetattr(fd.get(), &saved_) != 0)
        return refused(std::string("no terminal settings: ") + std::strerror(errno));
    if (ioctl(fd.get(), TIOCMGET, &savedLines_) != 0) savedLines_ = -1;
    int exclusive = 0;
    savedExclusive_ = ioctl(fd.get(), TIOCGEXCL, &exclusive) == 0 && exclusive;
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    raw.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With O_NONBLOCK and VMIN 1 an empty line reads as EAGAIN, so a zero-byte read is a hang-up.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // A failed tcsetattr changed nothing, so the device is left as it was found.
    if (tcsetattr(fd.get(), TCSANOW, &raw) != 0)
        return unavailable(std::string("cannot make the line raw: ") + std::strerror(errno));
    if (ioctl(fd.get(), TIOCEXCL) != 0) {
        const int err = errno;
        (void)tcsetattr(fd.get(), TCSANOW, &saved_);  // nothing more to do when this fails too
        return unavailable(std::string("cannot take the line for exclusive use: ") + std::strerror(err));
    }
    lowLatency_ = requestLowLatency(fd.get());
    fd_ = std::move(fd);
    return {};
}

std::vector<std::string> TerminalLine::close() {
    std::vector<std::string> failed;
    if (!fd_) return failed;
    auto fail = [&](const char* what) { failed.push_back(std::string(what) + ": " + std::strerror(errno)); };
    // Output still queued is dropped, not waited for.
    (void)tcflush(fd_.get(), TCOFLUSH);  // at worst the rest is sent after all
    if (tcsetattr(fd_.get(), TCSANOW, &saved_) != 0) fail("cannot give the line its own settings back");
    if (std::string why = restoreLowLatency(fd_.get(), lowLatency_); !why.empty()) failed.push_back(why);
    if (savedLines_ >= 0) {
        int lines = TIOCM_DTR | TIOCM_RTS;
        int on = savedLines_ & lines;
        if (ioctl(fd_.get(), TIOCMBIC, &lines) != 0 || (on && ioctl(fd_.get(), TIOCMBIS, &on) != 0))
            fail("cannot give the line its own DTR and RTS back");
    }
    // The exclusive mark outlives our open while another one (the far end's keeper, a guard that
    // restores the line) holds the terminal: left set, it would keep every later open out.
    if (!savedExclusive_ && ioctl(fd_.get(), TIOCNXCL) != 0) fail("cannot give up exclusive use of the line");
    fd_.reset();  // drops the lock
    return failed;
}

}  // namespace kv::serial
