#pragma once
// Byte records exchanged with the driver through its control codes.
// Multi-byte fields are little-endian, except the raw point (big-endian pairs).
#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kv {

// Calibration bytes in their fixed order: left, right, top, bottom edge.
struct Calibration {
    uint8_t x1 = 0x03, x2 = 0xFC, y1 = 0x03, y2 = 0xFC;
    bool operator==(const Calibration&) const = default;
};
inline constexpr Calibration kDefaultCalibration{};

std::array<uint8_t, 4> encodeCalibration(const Calibration& c);
std::optional<Calibration> decodeCalibration(std::span<const uint8_t> in);

// Cursor offset (11 bytes): enable, X direction, X magnitude, Y direction, Y magnitude.
// A flag byte counts as on only when it is exactly 1.
struct CursorOffset {
    uint8_t enable = 0;
    uint8_t xNegative = 0;
    uint32_t x = 0;
    uint8_t yNegative = 0;
    uint32_t y = 0;
    bool operator==(const CursorOffset&) const = default;
};

std::array<uint8_t, 11> encodeCursorOffset(const CursorOffset& o);
std::optional<CursorOffset> decodeCursorOffset(std::span<const uint8_t> in);

// Builds the record the control panel sends for an offset in test-panel pixels:
// each magnitude is (65535 div screen size) x |pixels|, the direction byte 1 for a negative offset.
CursorOffset cursorOffsetFromPixels(bool enable, int dxPixels, int dyPixels, int screenWidth,
                                    int screenHeight);

// Last accepted raw point, 10-bit coordinates (4 bytes, big-endian pairs).
struct RawPoint {
    uint16_t x = 0, y = 0;
    bool operator==(const RawPoint&) const = default;
};

std::array<uint8_t, 4> encodeRawPoint(const RawPoint& p);
std::optional<RawPoint> decodeRawPoint(std::span<const uint8_t> in);

// The driver's four stream counters (16 bytes, little-endian words).
struct Statistics {
    uint32_t overrunErrors = 0, framingErrors = 0, touchDowns = 0, releases = 0;
    bool operator==(const Statistics&) const = default;
};

std::array<uint8_t, 16> encodeStatistics(const Statistics& s);
std::optional<Statistics> decodeStatistics(std::span<const uint8_t> in);

// Little-endian 32-bit helpers shared by the record code and the driver.
inline uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void writeLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace kv
