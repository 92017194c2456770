/*
 * Encodes and decodes the fixed-size byte records of the driver's control codes: the calibration,
 * the cursor offset, the raw point and the statistics. Each encoder fills a fresh array, and the
 * matching decoder reverses it field for field. A decoder returns nullopt only when the span is
 * shorter than the record and ignores any bytes past it. The 32-bit fields go through readLe32 and
 * writeLe32, and the raw point packs its coordinates high byte first.
 */
#include "common/records.h"

#include <cstdlib>

namespace kv {

std::array<uint8_t, 4> encodeCalibration(const Calibration& c) {
    return {c.x1, c.x2, c.y1, c.y2};
}

std::optional<Calibration> decodeCalibration(std::span<const uint8_t> in) {
    if (in.size() < 4) return std::nullopt;
    return Calibration{in[0], in[1], in[2], in[3]};
}

std::array<uint8_t, 11> encodeCursorOffset(const CursorOffset& o) {
    std::array<uint8_t, 11> b{};
    b[0] = o.enable;
    b[1] = o.xNegative;
    // Layout: enable at 0, X direction at 1, X magnitude at 2..5, Y direction at 6, Y magnitude at
    // 7..10.
    writeLe32(&b[2], o.x);
    b[6] = o.yNegative;
    writeLe32(&b[7], o.y);
    return b;
}

std::optional<CursorOffset> decodeCursorOffset(std::span<const uint8_t> in) {
    if (in.size() < 11) return std::nullopt;
    return CursorOffset{in[0], in[1], readLe32(&in[2]), in[6], readLe32(&in[7])};
}

CursorOffset cursorOffsetFromPixels(bool enable, int dxPixels, int dyPixels, int screenWidth,
                                    int screenHeight) {
    // Integer division, so for a 640-pixel width 65535/640 gives 102 units per pixel, and dx -5
    // becomes xNegative 1 with x 510; a zero or negative size makes the magnitude 0.
    auto unitsPerPixel = [](int size) { return size > 0 ? uint32_t(65535 / size) : 0u; };
    CursorOffset o;
    o.enable = enable ? 1 : 0;
    o.xNegative = dxPixels < 0 ? 1 : 0;
    o.x = unitsPerPixel(screenWidth) * uint32_t(std::abs(dxPixels));
    o.yNegative = dyPixels < 0 ? 1 : 0;
    o.y = unitsPerPixel(screenHeight) * uint32_t(std::abs(dyPixels));
    return o;
}

std::array<uint8_t, 4> encodeRawPoint(const RawPoint& p) {
    return {uint8_t(p.x >> 8), uint8_t(p.x), uint8_t(p.y >> 8), uint8_t(p.y)};
}

std::optional<RawPoint> decodeRawPoint(std::span<const uint8_t> in) {
    if (in.size() < 4) return std::nullopt;
    // Bytes 01 2C 00 64 give x 300 and y 100.
    return RawPoint{uint16_t(in[0] << 8 | in[1]), uint16_t(in[2] << 8 | in[3])};
}

std::array<uint8_t, 16> encodeStatistics(const Statistics& s) {
    std::array<uint8_t, 16> b{};
    writeLe32(&b[0], s.overrunErrors);
    writeLe32(&b[4], s.framingErrors);
    writeLe32(&b[8], s.touchDowns);
    writeLe32(&b[12], s.releases);
    return b;
}

std::optional<Statistics> decodeStatistics(std::span<const uint8_t> in) {
    if (in.size() < 16) return std::nullopt;
    return Statistics{readLe32(&in[0]), readLe32(&in[4]), readLe32(&in[8]), readLe32(&in[12])};
}

}  // namespace kv
