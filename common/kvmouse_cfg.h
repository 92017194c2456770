#pragma once
// kvmouse.cfg: the result file kvdetect leaves in the control panel's folder when it found a
// controller. A record of 43 bytes; the control panel reads only the port number and the IRQ.
//
//   offset  width  field
//    0      4      magic "KVDT"
//    4      1      format version (1)
//    5      4      chip id, four ASCII characters ("3509", "3507", "3306", or the identity
//                  answer's four hexadecimal digits)
//    9      1      serial port number: 1..4 for COM1..COM4        (read by the control panel)
//   10      1      zero
//   11      1      IRQ number                                      (read by the control panel)
//   12      4      bit rate the controller answered at, unsigned, little-endian
//   16      4      firmware, four ASCII hexadecimal digits; zero bytes when none was reported
//   20     23      zero
//
// The file is written as a new file in the same folder and put under its name in one step
// (renamed, or linked when it was written unnamed), so a reader sees no file or all 43 bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kv {

inline constexpr const char* kKvMouseCfgName = "kvmouse.cfg";
inline constexpr size_t kKvMouseCfgSize = 43;
inline constexpr size_t kKvMouseCfgPortOffset = 9;
inline constexpr size_t kKvMouseCfgIrqOffset = 11;

inline constexpr std::array<uint8_t, 4> kKvMouseCfgMagic{'K', 'V', 'D', 'T'};
inline constexpr uint8_t kKvMouseCfgVersion = 1;
inline constexpr size_t kKvMouseCfgVersionOffset = 4;
inline constexpr size_t kKvMouseCfgChipOffset = 5;
inline constexpr size_t kKvMouseCfgBaudOffset = 12;
inline constexpr size_t kKvMouseCfgFirmwareOffset = 16;

using KvMouseCfgBytes = std::array<uint8_t, kKvMouseCfgSize>;

// What kvdetect found.
struct KvMouseRecord {
    uint8_t portNumber = 0;  // 1..4
    uint8_t irq = 0;
    std::string chip;  // up to 4 characters are kept
    uint32_t baud = 0;
    std::string firmware;  // up to 4 characters are kept; empty when none
    bool operator==(const KvMouseRecord&) const = default;
};

KvMouseCfgBytes encodeKvMouseCfg(const KvMouseRecord& record);
// Nullopt when the magic or the version is not ours.
std::optional<KvMouseRecord> decodeKvMouseCfg(const KvMouseCfgBytes& bytes);

}  // namespace kv
