/*
 * Converts a KvMouseRecord to and from a fixed-size byte record: magic and version, then chip and
 * firmware texts, port, IRQ and a four-byte little-endian speed, each at the header's offsets.
 * Decoding refuses a record whose magic or version differs.
 */
#include "common/kvmouse_cfg.h"

#include <algorithm>

namespace kv {

namespace {
void putText(KvMouseCfgBytes& out, size_t offset, const std::string& text) {
    // A text longer than four bytes is cut to four; a shorter one leaves the zero-filled rest,
    // where getText stops.
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 4), out.begin() + long(offset));
}

std::string getText(const KvMouseCfgBytes& in, size_t offset) {
    std::string text(in.begin() + long(offset), in.begin() + long(offset) + 4);
    return text.substr(0, text.find('\0'));
}
}  // namespace

KvMouseCfgBytes encodeKvMouseCfg(const KvMouseRecord& record) {
    KvMouseCfgBytes out{};
    std::copy(kKvMouseCfgMagic.begin(), kKvMouseCfgMagic.end(), out.begin());
    out[kKvMouseCfgVersionOffset] = kKvMouseCfgVersion;
    putText(out, kKvMouseCfgChipOffset, record.chip);
    out[kKvMouseCfgPortOffset] = record.portNumber;
    out[kKvMouseCfgIrqOffset] = record.irq;
    // Low byte first: 19200 (0x4B00) is stored as 00 4B 00 00.
    for (size_t i = 0; i < 4; ++i) out[kKvMouseCfgBaudOffset + i] = uint8_t(record.baud >> (8 * i));
    putText(out, kKvMouseCfgFirmwareOffset, record.firmware);
    return out;
}

std::optional<KvMouseRecord> decodeKvMouseCfg(const KvMouseCfgBytes& in) {
    if (!std::equal(kKvMouseCfgMagic.begin(), kKvMouseCfgMagic.end(), in.begin()) ||
        in[kKvMouseCfgVersionOffset] != kKvMouseCfgVersion)
        return std::nullopt;
    KvMouseRecord r;
    r.portNumber = in[kKvMouseCfgPortOffset];
    r.irq = in[kKvMouseCfgIrqOffset];
    r.chip = getText(in, kKvMouseCfgChipOffset);
    for (size_t i = 0; i < 4; ++i) r.baud |= uint32_t(in[kKvMouseCfgBaudOffset + i]) << (8 * i);
    r.firmware = getText(in, kKvMouseCfgFirmwareOffset);
    return r;
}

}  // namespace kv
