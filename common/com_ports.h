#pragma once
// The PC's four COM ports: name, UART base address, usual IRQ and the address as the settings
// store writes it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kv {

struct ComPort {
    int number;  // 1 for COM1
    std::string_view name;
    uint16_t base;
    uint8_t irq;
    std::string_view addressText;  // "3F8H"
};

inline constexpr ComPort kComPorts[4] = {
    {1, "COM1", 0x3F8, 4, "3F8H"},
    {2, "COM2", 0x2F8, 3, "2F8H"},
    {3, "COM3", 0x3E8, 4, "3E8H"},
    {4, "COM4", 0x2E8, 3, "2E8H"},
};

constexpr std::optional<ComPort> comPortByNumber(int number) {
    for (const ComPort& p : kComPorts)
        if (p.number == number) return p;
    return std::nullopt;
}

constexpr std::optional<ComPort> comPortByBase(uint16_t base) {
    for (const ComPort& p : kComPorts)
        if (p.base == base) return p;
    return std::nullopt;
}

}  // namespace kv
