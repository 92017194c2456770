#pragma once
// The serial protocol between the driver and the controller: report packets,
// the 5-byte command frame and the controller's answers.
#include <array>
#include <cstdint>

namespace kv {

inline constexpr uint8_t kSync = 0xFF;
inline constexpr uint8_t kTouchDown = 0xFD;          // FF FD FD
inline constexpr uint8_t kRelease = 0xFE;            // FF FE FE
inline constexpr uint8_t kReinitRequest = 0xFC;      // FF FC
inline constexpr uint8_t kCoordinateHighMax = 0x03;  // coordinates are 10-bit

inline constexpr std::array<uint8_t, 3> kTouchDownPacket{kSync, kTouchDown, kTouchDown};
inline constexpr std::array<uint8_t, 3> kReleasePacket{kSync, kRelease, kRelease};
inline constexpr std::array<uint8_t, 3> kAcknowledge{0xFF, 0x70, 0x00};

inline constexpr std::array<uint8_t, 5> pointPacket(uint16_t x, uint16_t y) {
    return {kSync, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)};
}

inline constexpr uint8_t kFrame0 = 0x44;  // 'D'
inline constexpr uint8_t kFrame1 = 0x47;  // 'G'

// Opcodes of the command frame.
inline constexpr uint8_t kOpControl = 0x00;
inline constexpr uint8_t kOpWriteRegister = 0x02;
inline constexpr uint8_t kOpCalibrationBlock = 0x0A;
inline constexpr uint8_t kOpFirmwareQuery = 0x0B;

// Calibration registers of the controller.
inline constexpr uint8_t kRegX1 = 0x40;
inline constexpr uint8_t kRegX2 = 0x60;
inline constexpr uint8_t kRegY1 = 0x50;
inline constexpr uint8_t kRegY2 = 0x70;

// Registers named after what the driver uses them for; what the controller does with them
// beyond that is its own affair.
// Both are written FF after every set of calibration registers, 0x03 first.
inline constexpr uint8_t kRegCalibrationDone = 0x03;
inline constexpr uint8_t kRegCalibrationDone2 = 0x13;
inline constexpr uint8_t kCalibrationDoneValue = 0xFF;
// The handshake pair: control 0x12 = 01, then register 0x80 = 00, whose acknowledgement tells
// that the controller listens at this speed (and that an initialisation succeeded).
inline constexpr uint8_t kCtlHandshake = 0x12;
inline constexpr uint8_t kCtlHandshakeValue = 0x01;
inline constexpr uint8_t kRegHandshake = 0x80;
inline constexpr uint8_t kRegHandshakeValue = 0x00;
// Parameters of the calibration block opcode.
inline constexpr uint8_t kCalibrationBlockOpen = 0x00;
inline constexpr uint8_t kCalibrationBlockClose = 0x01;

struct ControllerCommand {
    uint8_t opcode, reg, value;
    constexpr std::array<uint8_t, 5> frame() const { return {kFrame0, kFrame1, opcode, reg, value}; }
    bool operator==(const ControllerCommand&) const = default;
};

// The fixed commands of the speed search and the initialisation.
inline constexpr ControllerCommand kFirmwareQuery{kOpFirmwareQuery, 0x00, 0x00};
inline constexpr ControllerCommand kHandshakeControl{kOpControl, kCtlHandshake, kCtlHandshakeValue};
inline constexpr ControllerCommand kHandshakeRegister{kOpWriteRegister, kRegHandshake, kRegHandshakeValue};
inline constexpr ControllerCommand kCalibrationDone{kOpWriteRegister, kRegCalibrationDone,
                                                    kCalibrationDoneValue};
inline constexpr ControllerCommand kCalibrationDone2{kOpWriteRegister, kRegCalibrationDone2,
                                                     kCalibrationDoneValue};
inline constexpr ControllerCommand kOpenCalibrationBlock{kOpCalibrationBlock, kCalibrationBlockOpen, 0x00};
inline constexpr ControllerCommand kCloseCalibrationBlock{kOpCalibrationBlock, kCalibrationBlockClose, 0x00};
// The identity query a 3708 answers with F0 00 37 08.
inline constexpr std::array<uint8_t, 5> kIdentityQuery{0xF0, 0x00, 0x00, 0x00, 0x00};
inline constexpr std::array<uint8_t, 4> kIdentityAnswer3708{0xF0, 0x00, 0x37, 0x08};

}  // namespace kv
