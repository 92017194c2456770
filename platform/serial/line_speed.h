#pragma once
// Line speeds in bits per second and the termios speed constants that stand for them.
#include <termios.h>

#include <cstdint>
#include <optional>

namespace kv::serial {

// The termios constant for a standard speed; nullopt for any other.
std::optional<speed_t> termiosSpeed(uint32_t baud);
// Bits per second of a termios speed constant; 0 for one it does not know.
uint32_t baudOf(speed_t speed);
// The speed a terminal's input side is set to, in bits per second (0 when unknown).
uint32_t lineBaud(int fd);

}  // namespace kv::serial
