#pragma once
// Low latency on a serial line while we hold it. A USB-serial adapter (ftdi_sio) holds received
// bytes until its latency timer runs out, 16 ms by default, before it sends them on: every point
// of a touch would come that much late. The serial drivers that know the low-latency flag
// (TIOCGSERIAL / TIOCSSERIAL, ASYNC_LOW_LATENCY: ftdi_sio makes it a 1 ms timer) take it from any
// user who may open the line; the flag as found is put back when the line is given back.
// A device without those calls (a pseudo-terminal, an adapter whose driver has none) is left as
// it is: no error, only the state says so.
#include <string>

namespace kv::serial {

struct LowLatency {
    enum class State { Unsupported, On, Refused };
    State state = State::Unsupported;
    bool wasOn = false;  // the flag as found (On only)
    std::string why;     // Unsupported or Refused: what the device said
    bool on() const { return state == State::On; }
    // For a log field: "on", "not supported: why", "refused: why".
    std::string describe() const;
};

// Asks for low latency on the open terminal fd and says what it came to; changes nothing else.
LowLatency requestLowLatency(int fd);
// Puts the flag as found back (only when requestLowLatency turned it on). Returns what failed
// ("cannot give the line its own latency back: why"), empty when it went back or nothing was done.
std::string restoreLowLatency(int fd, const LowLatency& taken);

}  // namespace kv::serial
