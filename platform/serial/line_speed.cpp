#include "platform/serial/line_speed.h"

#include <array>
#include <utility>

namespace kv::serial {

namespace {
constexpr std::array<std::pair<uint32_t, speed_t>, 11> kSpeeds{{
    {300, B300},
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
}};
}  // namespace

std::optional<speed_t> termiosSpeed(uint32_t baud) {
    for (auto [b, s] : kSpeeds)
        if (b == baud) return s;
    return std::nullopt;
}

uint32_t baudOf(speed_t speed) {
    for (auto [b, s] : kSpeeds)
        if (s == speed) return b;
    return 0;
}

uint32_t lineBaud(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return 0;
    return baudOf(cfgetispeed(&t));
}

}  // namespace kv::serial
