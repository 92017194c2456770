/*
 * Checks how the control panel's texts become the byte pairs and numbers the driver reads. Ports
 * are hex addresses, IRQs are decimal, and calibration values are cut to their low byte; the
 * reverse texts for calibration and firmware are checked too.
 */
#include "common/setting_encodings.h"

#include <gtest/gtest.h>

namespace kv::settings {
namespace {

using Pair = std::array<uint8_t, 2>;

TEST(Encodings, BytePairs) {
    // Ports read as hex with an optional 0x or trailing H in either case, high byte first. IRQs
    // read as decimal after leading blanks and stop at the first non-digit. Calibration values
    // keep only their low byte, so FFFFFFFDH gives FD and 102H gives 02.
    struct Case {
        const char* text;
        Pair (*encode)(const std::string&);
        Pair expected;
    } cases[] = {
        {"3F8H", portBytes, {0x03, 0xF8}},
        {"2E8H", portBytes, {0x02, 0xE8}},
        {"3f8h", portBytes, {0x03, 0xF8}},
        {"0x2F8", portBytes, {0x02, 0xF8}},
        {"4", irqBytes, {0x00, 0x04}},
        {"10", irqBytes, {0x00, 0x0A}},
        {" 5x", irqBytes, {0x00, 0x05}},
        {"1AH", calibrationBytePair, {0x00, 0x1A}},
        {"FFFFFFFDH", calibrationBytePair, {0x00, 0xFD}},
        {"102H", calibrationBytePair, {0x00, 0x02}},
        // Texts that do not start with a number read as 0.
        {"H3F8", portBytes, {0x00, 0x00}},
        {"", irqBytes, {0x00, 0x00}},
        {"COM", irqBytes, {0x00, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encode(c.text), c.expected) << c.text;
}

TEST(Encodings, Scans) {
    EXPECT_EQ(scanHex("  0x1a"), 0x1Au);
    EXPECT_EQ(scanHex("0xZ"), 0u);
    EXPECT_EQ(scanDecimal("-43"), -43);
    EXPECT_EQ(scanDecimal("+7abc"), 7);
    EXPECT_EQ(scanDecimal("abc"), 0);
}

// The IRQ a port table's text gives: what the driver's "IRQ" bytes hold, or none without a number.
TEST(Encodings, IrqNumbers) {
    EXPECT_EQ(irqNumber("4"), 4);
    EXPECT_EQ(irqNumber(" 10 "), 10);
    // 260 is 0x104.
    EXPECT_EQ(irqNumber("260"), 4) << "the low 8 bits, as stored";
    EXPECT_EQ(irqNumber(""), std::nullopt);
    EXPECT_EQ(irqNumber("x"), std::nullopt);
    EXPECT_EQ(irqNumber("-"), std::nullopt);
}

TEST(Encodings, Texts) {
    EXPECT_EQ(calibrationText(0x1A), "1AH");
    EXPECT_EQ(calibrationText(3), "03H");
    // -3 prints as its 32-bit two's complement, and values below 0x10 get a leading zero, as 03H
    // shows.
    EXPECT_EQ(calibrationText(-3), "FFFFFFFDH");
    EXPECT_EQ(calibrationText(0x102), "102H");
    // The firmware pair prints as four lowercase hex digits, first byte first.
    EXPECT_EQ(firmwareText({0x01, 0x2A}), "012a");
    EXPECT_EQ(firmwareText({0x10, 0x00}), "1000");
    EXPECT_EQ(osVersionBytes(0), (Pair{0x00, 0x95}));
    EXPECT_EQ(osVersionBytes(10), (Pair{0x00, 0x98}));
}

}  // namespace
}  // namespace kv::settings
