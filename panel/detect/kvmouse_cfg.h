#pragma once
// Reading kvmouse.cfg, the result file of the detection program kvdetect.exe (layout in
// common/kvmouse_cfg.h): this program uses two bytes, the serial port number and the IRQ.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/kvmouse_cfg.h"

namespace kv::detect {

using kv::kKvMouseCfgIrqOffset;
using kv::kKvMouseCfgName;
using kv::kKvMouseCfgPortOffset;
using kv::kKvMouseCfgSize;

// A file too short to hold the IRQ byte is no result (it may still be being written).
inline constexpr size_t kKvMouseCfgMinSize = kKvMouseCfgIrqOffset + 1;

struct KvMouseResult {
    uint8_t portNumber = 0;  // 1..4 for COM1..COM4
    uint8_t irq = 0;
};

// True when path is a regular file (not a folder) long enough to be a result.
bool kvMouseResultPresent(const std::filesystem::path& path);

// Reads the first 43 bytes (fewer when the file is shorter). Nullopt when the file cannot be
// read or is shorter than 12 bytes.
std::optional<KvMouseResult> readKvMouseCfg(const std::filesystem::path& path);

// The port named by a port number: "COM1" / "3F8H", "COM2" / "2F8H", "COM3" / "3E8H",
// "COM4" / "2E8H"; nullopt outside 1..4.
struct PortOfNumber {
    QString name;
    QString address;
};
std::optional<PortOfNumber> portOfNumber(int portNumber);

}  // namespace kv::detect
