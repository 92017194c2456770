/*
 * Parses settings text the way scanf's "%X" and "%d" would and derives from it the byte pairs for
 * port, IRQ, calibration and OS version, plus the calibration and firmware texts. Parsing skips
 * leading blanks, stops at the first character that is not a digit and keeps only the low 32 bits.
 * The byte encoders then keep only the low 8 or 16 bits of that reading.
 */
#include "common/setting_encodings.h"

#include <cctype>
#include <cstdio>

namespace kv::settings {

namespace {
size_t skipBlanks(const std::string& t) {
    size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    return i;
}
// Returns -1 for any character that is not a hexadecimal digit, in either letter case.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

// Wraps like the C library's conversion into an unsigned int: only the low 32 bits count.
uint32_t scanHex(const std::string& text) {
    size_t i = skipBlanks(text);
    // The prefix is skipped only when a hex digit follows it, so "0xZ" reads its leading '0' and
    // gives 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && hexDigit(text[i + 2]) >= 0)
        i += 2;
    uint32_t value = 0;
    // Each digit shifts in four bits, so digits past the eighth push the oldest ones out; "3F8H"
    // stops at 'H' with 0x3F8.
    for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) value = value << 4 | uint32_t(hexDigit(text[i]));
    return value;
}

bool startsWithHexNumber(const std::string& text) {
    const size_t i = skipBlanks(text);
    return i < text.size() && hexDigit(text[i]) >= 0;
}

int32_t scanDecimal(const std::string& text) {
    size_t i = skipBlanks(text);
    bool negative = false;
    // The sign is consumed here, and negation happens in unsigned arithmetic, so "-3" wraps to
    // 0xFFFFFFFD and reads back as -3.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = value * 10 + uint32_t(text[i] - '0');
    return int32_t(negative ? 0u - value : value);
}

std::array<uint8_t, 2> portBytes(const std::string& addressText) {
    uint32_t v = scanHex(addressText);
    return {uint8_t(v >> 8), uint8_t(v)};
}

std::array<uint8_t, 2> irqBytes(const std::string& irqText) {
    // Only the low byte survives: "300" gives 00 2C.
    return {0, uint8_t(scanDecimal(irqText))};
}

std::optional<uint8_t> irqNumber(const std::string& irqText) {
    size_t i = skipBlanks(irqText);
    // A sign alone, as in "-", finds no digit and yields nullopt.
    if (i < irqText.size() && (irqText[i] == '+' || irqText[i] == '-')) ++i;
    if (i >= irqText.size() || !std::isdigit(static_cast<unsigned char>(irqText[i]))) return std::nullopt;
    return irqBytes(irqText)[1];
}

uint8_t calibrationByte(const std::string& calibText) {
    return uint8_t(scanHex(calibText));
}

std::array<uint8_t, 2> calibrationBytePair(const std::string& calibText) {
    return {0, calibrationByte(calibText)};
}

std::array<uint8_t, 2> osVersionBytes(uint32_t minorVersion) {
    // Any nonzero minor version, for example 10, gives 00 98.
    return {0, uint8_t(minorVersion == 0 ? 0x95 : 0x98)};
}

std::string calibrationText(int32_t value) {
    char buf[16];
    // Casting to unsigned makes a negative value print as eight hex digits plus 'H', which fits
    // the buffer.
    std::snprintf(buf, sizeof buf, "%02XH", static_cast<unsigned>(value));
    return buf;
}

std::string firmwareText(std::array<uint8_t, 2> b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x%x%x%x", b[0] >> 4, b[0] & 0xF, b[1] >> 4, b[1] & 0xF);
    return buf;
}

}  // namespace kv::settings
