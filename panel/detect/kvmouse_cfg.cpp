/*
 * Tells whether the detection program's result file is there, reads its port-number and IRQ bytes,
 * and maps a port number to the name and address text from the shared COM port table.
 */
#include "panel/detect/kvmouse_cfg.h"

#include <array>
#include <fstream>

#include "common/com_ports.h"

namespace kv::detect {

bool kvMouseResultPresent(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const auto size = std::filesystem::file_size(path, ec);
    return !ec && size >= kKvMouseCfgMinSize;
}

std::optional<KvMouseResult> readKvMouseCfg(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Zero-filled, so a file between the minimum and full size leaves the unread tail at zero.
    std::array<char, kKvMouseCfgSize> record{};
    in.read(record.data(), record.size());
    // A short file stops the read early, but gcount still holds the bytes actually read.
    if (static_cast<size_t>(in.gcount()) < kKvMouseCfgMinSize) return std::nullopt;
    return KvMouseResult{static_cast<uint8_t>(record[kKvMouseCfgPortOffset]),
                         static_cast<uint8_t>(record[kKvMouseCfgIrqOffset])};
}

std::optional<PortOfNumber> portOfNumber(int portNumber) {
    const auto port = comPortByNumber(portNumber);
    if (!port) return std::nullopt;
    return PortOfNumber{QLatin1String(port->name), QLatin1String(port->addressText)};
}

}  // namespace kv::detect
