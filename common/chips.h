#pragma once
// Controller chip ids and the line speeds that identify them.
#include <cstdint>
#include <string_view>

namespace kv {

inline constexpr std::string_view kChip3306 = "3306";  // answers at 1200 bit/s
inline constexpr std::string_view kChip3507 = "3507";  // answers at 9600 bit/s
inline constexpr std::string_view kChip3509 = "3509";  // answers at 19200 bit/s
inline constexpr std::string_view kChip3708 = "3708";  // known by its identity answer
inline constexpr std::string_view kChipUnknown = "Unknow";  // the driver's own spelling

inline constexpr std::string_view kSupportedChip = kChip3509;
inline constexpr std::string_view kDriverVersion = "3.1.01";

// The driver's speed search, in probe order: UART divisor (115200 / speed), speed, chip.
struct SpeedProbe {
    uint16_t divisor;
    uint32_t baud;
    std::string_view chip;
    std::string_view baudText;
};

inline constexpr SpeedProbe kSpeedSearch[3] = {
    {6, 19200, kChip3509, "19200"},
    {96, 1200, kChip3306, "1200"},
    {12, 9600, kChip3507, "9600"},
};

}  // namespace kv
