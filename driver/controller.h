#pragma once
// The command protocol with the touch controller: command frames, the acknowledgement wait,
// the calibration block, the firmware query and the whole controller initialisation. Every
// exchange polls the UART; callers switch the receive interrupt off around it.
#include <cstdint>

#include "common/protocol.h"

namespace kv::driver {

// Loop passes of the pause before an acknowledgement is looked for. The fuzz build leaves the
// pause out (KV_NO_ACK_PAUSE): its emulated controller has answered before the pause begins, so
// there the pause only spends the fuzzer's time.
#ifdef KV_NO_ACK_PAUSE
inline constexpr uint32_t kAckPause = 0;
#else
inline constexpr uint32_t kAckPause = 4095;
#endif

// Transmits the 5-byte frame. False when the transmitter never became empty (the rest of the
// frame is not sent).
bool transmitFrame(uint8_t opcode, uint8_t reg, uint8_t value);
// Waits for FF 70 00 in three stages; leaves the result in ackOk.
void waitForAcknowledge();
// Frame and acknowledgement wait; a frame that could not be sent counts as unacknowledged.
void sendCommand(uint8_t opcode, uint8_t reg, uint8_t value);
void sendCommand(const ControllerCommand& command);
// The six register writes of a calibration (X1, X2, Y1, Y2, then the two calibration-done writes).
void sendCalibrationBlock(uint8_t x1, uint8_t x2, uint8_t y1, uint8_t y2);
void queryFirmware();
// Speed search, calibration, firmware query and the registry results; ends with the receive
// interrupt on. Returns at once when no port is configured.
void initializeController();
// A configured port is one where port or IRQ is non-zero.
bool portConfigured();

}  // namespace kv::driver
