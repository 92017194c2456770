#pragma once
// The identification exchange of the probe window: the three probe commands, the tick schedule
// that sends them at 19200, 9600 and 1200 bit/s, and the reading of the answers. Kept free of
// windows and serial lines so that each rule can be checked on fixed input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/protocol.h"

namespace kv::detect {

using ProbeCommand = std::array<uint8_t, 5>;
inline constexpr ProbeCommand kFirmwareQuery = kv::kFirmwareQuery.frame();
inline constexpr ProbeCommand kIdentityQuery = kv::kIdentityQuery;
// The driver's line-speed probe, acknowledged with FF 70 00.
inline constexpr ProbeCommand kSpeedProbe = ControllerCommand{kOpWriteRegister, 0x80, 0x00}.frame();
// Command n (1..3) of the schedule.
const ProbeCommand& probeCommand(int n);

// What the probe has found so far; the fields outlive one port (see FoundFirmware).
struct ProbeResult {
    bool IsFound = false;
    int FoundBaud = 0;
    std::string FoundChip;
    std::string FoundFirmware;
};

// The chip id of a controller that acknowledges at this rate; empty for other rates.
std::string chipForBaud(int baud);

// Each byte as two upper-case hexadecimal digits and a blank: FF 70 00 -> "FF 70 00 ".
std::string blockHexText(const char* bytes, size_t length);

// Characters pos..pos+len-1 (counting from 1) of text, cut at its end; empty past it.
std::string textPart(const std::string& text, size_t pos, size_t len);

// Reads one received block (as its hexadecimal text) at the current rate. Returns true when the
// answer ends the probe (an acknowledgement or an identity answer); a firmware answer only
// updates FoundFirmware.
bool readProbeAnswer(const std::string& hexText, int currentBaud, ProbeResult& result);

// The 500 ms tick of the probe window.
struct ProbeTick {
    int baudRate = 0;       // the rate to set before writing
    int command = 0;        // 1..3: write probeCommand(command); 0: write nothing
    bool finished = false;  // all three rates passed: not found, close the window
};

class ProbeSchedule {
public:
    // On showing the window for a port: the first pass at 19200 begins.
    void begin() { IsFirstPass = true; }
    ProbeTick tick(int currentBaud);

    int ProbeStep = 0;  // probe commands sent at the current rate
    bool IsFirstPass = false;
};

}  // namespace kv::detect
