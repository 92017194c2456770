/*
 * Talks to the touch controller over the UART by polling. transmitFrame sends one five-byte
 * command, waitForAcknowledge checks the three-byte reply into the shared ackOk, and sendCommand
 * pairs the two. initializeController uses these to find a speed the controller answers at, send
 * the calibration and query the firmware, recording each result in the registry. Every command
 * resets ackOk, so after a sequence of commands it tells only whether the last one was
 * acknowledged.
 */
#include "driver/controller.h"

#include "common/chips.h"
#include "common/protocol.h"
#include "common/value_names.h"
#include "driver/registry.h"
#include "driver/state.h"
#include "driver/uart.h"

namespace kv::driver {
namespace {

// Waits up to one poll budget for a received byte; false when none came.
bool pollByte(uint8_t& byte) {
    for (uint32_t poll = 0; poll < kPollBudget; ++poll) {
        if (uartRead(uart::kLsr) & uart::kLsrDataReady) {
            byte = uartRead(uart::kData);
            return true;
        }
    }
    return false;
}

// Waits up to one poll budget for the expected byte, discarding others on the way.
bool pollFor(uint8_t expected) {
    for (uint32_t poll = 0; poll < kPollBudget; ++poll) {
        if (uartRead(uart::kLsr) & uart::kLsrDataReady) {
            if (uartRead(uart::kData) == expected) return true;
        }
    }
    return false;
}

// A counted empty loop; the store keeps the compiler from removing it.
void pause() {
    volatile uint32_t passes = 0;
    for (uint32_t pass = 0; pass < kAckPause; ++pass) passes = pass;
    (void)passes;
}

}  // namespace

bool portConfigured() {
    return state().port != 0 || state().irq != 0;
}

bool transmitFrame(uint8_t opcode, uint8_t reg, uint8_t value) {
    DriverState& s = state();
    s.cmdOpcode = opcode;
    s.cmdRegister = reg;
    s.cmdValue = value;
    const uint8_t frame[5] = {kFrame0, kFrame1, s.cmdOpcode, s.cmdRegister, s.cmdValue};
    for (uint8_t byte : frame) {
        uartWrite(uart::kData, byte);
        if (!waitForTransmitter()) return false;
    }
    return true;
}

void waitForAcknowledge() {
    pause();
    DriverState& s = state();
    // ackOk starts at 1 and any missed stage clears it; later stages cannot set it again. Each
    // missed stage also spends a full poll budget.
    s.ackOk = 1;
    for (uint8_t expected : kAcknowledge) {
        if (!pollFor(expected)) s.ackOk = 0;  // the next stage still runs
    }
}

void sendCommand(uint8_t opcode, uint8_t reg, uint8_t value) {
    if (!transmitFrame(opcode, reg, value)) {
        state().ackOk = 0;
        return;
    }
    waitForAcknowledge();
}

void sendCommand(const ControllerCommand& command) {
    sendCommand(command.opcode, command.reg, command.value);
}

void sendCalibrationBlock(uint8_t x1, uint8_t x2, uint8_t y1, uint8_t y2) {
    sendCommand(kOpWriteRegister, kRegX1, x1);
    sendCommand(kOpWriteRegister, kRegX2, x2);
    sendCommand(kOpWriteRegister, kRegY1, y1);
    sendCommand(kOpWriteRegister, kRegY2, y2);
    sendCommand(kCalibrationDone);
    sendCommand(kCalibrationDone2);
}

void queryFirmware() {
    DriverState& s = state();
    const bool sent = transmitFrame(kFirmwareQuery.opcode, kFirmwareQuery.reg, kFirmwareQuery.value);
    // The default 10 00 is stored before any answer is looked for, so the registry holds a
    // firmware value even when the frame failed or the controller stays silent.
    s.firmware[0] = 0x10;
    s.firmware[1] = 0x00;
    regOpen();
    regWriteBinary(reg::kFirmwareDriverSpelling, s.firmware, 2);
    regClose();
    if (!sent) return;
    uint8_t byte = 0;
    // pollFor discards any bytes that come before the sync byte.
    if (!pollFor(kSync)) return;
    if (!pollByte(byte)) return;
    s.firmware[0] = byte;
    // If this byte never arrives, firmware[0] keeps the new first byte in the state, but the
    // registry still holds the default.
    if (!pollByte(byte)) return;
    s.firmware[1] = byte;
    regOpen();
    regWriteBinary(reg::kFirmwareDriverSpelling, s.firmware, 2);
    regClose();
}

void initializeController() {
    DriverState& s = state();
    if (!portConfigured()) return;
    receiveInterruptOff();
    regOpen();
    // Fail is written first and replaced by Success only at the very end, so every early return
    // leaves Fail.
    regWriteText(reg::kVxdInit, reg::kInitFail);
    setFifo(uart::kFifoOff);
    waitForTransmitter();

    const SpeedProbe* found = nullptr;
    // Probes are tried in table order; the first one whose second handshake command is
    // acknowledged sets the speed.
    for (const SpeedProbe& probe : kSpeedSearch) {
        s.baudDivisor = uint8_t(probe.divisor);
        setLine(s.baudDivisor);
        sendCommand(kHandshakeControl);
        sendCommand(kHandshakeRegister);
        if (s.ackOk == 1) {
            found = &probe;
            break;
        }
    }
    if (!found) {
        regWriteText(reg::kChipType, kChipUnknown);
        regWriteText(reg::kChipBaudRate, kChipUnknown);
        regClose();
        setFifo(uart::kFifoOnClearTrigger8);
        waitForTransmitter();
        // With no answer at any speed, the line goes back to the first probe's divisor and Vxd
        // Init stays Fail.
        s.baudDivisor = uint8_t(kSpeedSearch[0].divisor);
        setLine(s.baudDivisor);
        receiveInterruptOn();
        return;
    }
    regWriteText(reg::kChipType, found->chip);
    regWriteText(reg::kChipBaudRate, found->baudText);

    setFifo(uart::kFifoOnClearTrigger8);
    waitForTransmitter();
    sendCommand(kOpenCalibrationBlock);
    sendCommand(kCalibrationDone);
    sendCommand(kCalibrationDone2);
    sendCalibrationBlock(s.calX1, s.calX2, s.calY1, s.calY2);
    sendCommand(kCloseCalibrationBlock);
    sendCommand(kHandshakeControl);
    sendCommand(kHandshakeRegister);
    // Only the final handshake's acknowledgement decides success; failures earlier in the
    // calibration sequence do not show here.
    if (s.ackOk == 1) regWriteText(reg::kVxdInit, reg::kInitSuccess);
    // The registry is closed before queryFirmware, which opens and closes it itself.
    regClose();

    queryFirmware();
    receiveInterruptOn();
}

}  // namespace kv::driver
