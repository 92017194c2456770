#include "platform/serial/low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace kv::serial {

std::string LowLatency::describe() const {
    switch (state) {
        case State::On:
            return "on";
        case State::Refused:
            return "refused: " + why;
        case State::Unsupported:
            break;
    }
    return "not supported: " + why;
}

LowLatency requestLowLatency(int fd) {
    LowLatency result;
    serial_struct ss{};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) {
        result.why = std::strerror(errno);
        return result;
    }
    result.wasOn = (ss.flags & ASYNC_LOW_LATENCY) != 0;
    // Only the flag changes: the rest goes back as read, which any user may write.
    if (!result.wasOn) {
        ss.flags |= ASYNC_LOW_LATENCY;
        if (ioctl(fd, TIOCSSERIAL, &ss) != 0) {
            result.state = LowLatency::State::Refused;
            result.why = std::strerror(errno);
            return result;
        }
    }
    result.state = LowLatency::State::On;
    return result;
}

std::string restoreLowLatency(int fd, const LowLatency& taken) {
    if (!taken.on() || taken.wasOn) return {};
    serial_struct ss{};
    // Read again: the rest of the settings may have changed since (the speed's divisor).
    if (ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags &= ~ASYNC_LOW_LATENCY;
        if (ioctl(fd, TIOCSSERIAL, &ss) == 0) return {};
    }
    return std::string("cannot give the line its own latency back: ") + std::strerror(errno);
}

}  // namespace kv::serial
