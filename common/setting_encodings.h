#pragma once
// The text and byte encodings of the settings store that several handlers share.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kv::settings {

// scanf "%X": leading blanks, optional 0x/0X, hexadecimal digits up to the first other character.
// A text that does not start with a number reads as 0.
uint32_t scanHex(const std::string& text);
// scanf "%d": leading blanks, optional sign, decimal digits up to the first other character.
// A text that does not start with a number reads as 0.
int32_t scanDecimal(const std::string& text);

// True when "%X" finds a number at the start of the text: after blanks, a hexadecimal digit.
// An empty text, "H" or "xyz" holds none (the conversion would assign nothing).
bool startsWithHexNumber(const std::string& text);

// "Port": the address text read with "%X", high byte first ("3F8H" -> 03 F8).
std::array<uint8_t, 2> portBytes(const std::string& addressText);
// "IRQ": the IRQ text read with "%d", 00 then the low 8 bits ("10" -> 00 0A).
std::array<uint8_t, 2> irqBytes(const std::string& irqText);
// The IRQ an IRQ text gives the driver (byte 1 of irqBytes); none when "%d" finds no number at
// its start (an empty text, "x").
std::optional<uint8_t> irqNumber(const std::string& irqText);
// "X1".."Y2": 00 then the low 8 bits of the "%X" reading of a calibration text ("1AH" -> 00 1A).
std::array<uint8_t, 2> calibrationBytePair(const std::string& calibText);
// Low 8 bits of the "%X" reading of a calibration text.
uint8_t calibrationByte(const std::string& calibText);
// "OSVersion": 00 95 for system minor version 0 (Windows 95), 00 98 otherwise.
std::array<uint8_t, 2> osVersionBytes(uint32_t minorVersion);

// "%02XH" of a signed value as the calibration arithmetic leaves it (-3 -> "FFFFFFFDH").
std::string calibrationText(int32_t value);
// "%x%x%x%x" of the four nibbles of a firmware pair (01 2A -> "012a").
std::string firmwareText(std::array<uint8_t, 2> bytes);

}  // namespace kv::settings
