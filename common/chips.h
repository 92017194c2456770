#pragma once
// Controller chip ids and the line speeds that identify them.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "common/uart_registers.h"

namespace kv {

inline constexpr std::string_view kChip3306 = "3306";       // answers at 1200 bit/s
inline constexpr std::string_view kChip3507 = "3507";       // answers at 9600 bit/s
inline constexpr std::string_view kChip3509 = "3509";       // answers at 19200 bit/s
inline constexpr std::string_view kChip3708 = "3708";       // known by its identity answer
inline constexpr std::string_view kChipUnknown = "Unknow";  // the driver's own spelling

inline constexpr std::string_view kSupportedChip = kChip3509;
inline constexpr std::string_view kDriverVersion = "3.1.01";

// Each chip's line speed, fastest first (the order in which the panel's probe tries them).
struct ChipSpeed {
    std::string_view chip;
    uint32_t baud;
    std::string_view baudText;
};

inline constexpr ChipSpeed kChipSpeeds[3] = {
    {kChip3509, 19200, "19200"},
    {kChip3507, 9600, "9600"},
    {kChip3306, 1200, "1200"},
};

// The line speed a chip answers at; 0 for a chip known only by its identity answer.
constexpr uint32_t chipBaud(std::string_view chip) {
    for (const ChipSpeed& c : kChipSpeeds)
        if (c.chip == chip) return c.baud;
    return 0;
}

// The next slower chip speed after baud; 0 after the slowest. A speed no chip uses stays as it is.
constexpr uint32_t nextSlowerBaud(uint32_t baud) {
    for (size_t i = 0; i < std::size(kChipSpeeds); ++i)
        if (kChipSpeeds[i].baud == baud) return i + 1 < std::size(kChipSpeeds) ? kChipSpeeds[i + 1].baud : 0;
    return baud;
}

// The driver's speed search, in probe order: UART divisor (clock / speed), speed, chip.
struct SpeedProbe {
    uint16_t divisor;
    uint32_t baud;
    std::string_view chip;
    std::string_view baudText;
};

constexpr SpeedProbe speedProbe(const ChipSpeed& c) {
    return {uint16_t(uart::kClockBaud / c.baud), c.baud, c.chip, c.baudText};
}

inline constexpr SpeedProbe kSpeedSearch[3] = {
    speedProbe(kChipSpeeds[0]),  // 3509
    speedProbe(kChipSpeeds[2]),  // 3306
    speedProbe(kChipSpeeds[1]),  // 3507
};

}  // namespace kv
