/*
 * Builds an installed machine root. It imports install/korvalen.reg from the source tree into the
 * default registry store, then writes the values a found and calibrated controller and a loaded
 * driver leave. A parse error throws with the parser's message before anything is applied.
 */
#include "bench/bench_root.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/chips.h"
#include "common/records.h"
#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_file.h"

namespace kv::bench {

InstalledRoot::InstalledRoot() {
    machine::ensureRoot();
    std::ifstream in(std::filesystem::path(KV_SOURCE_DIR) / "install" / "korvalen.reg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = registry::parseRegistryFile(text.str());
    if (parsed.error) throw std::runtime_error("install/korvalen.reg: " + parsed.error->message);
    auto store = registry::RegistryStore::openDefault();
    registry::applyRegistryFile(store, parsed.ops);
    using registry::Hive;
    auto pair = [&](const char* name, uint8_t hi, uint8_t lo) {
        // Two binary bytes, high byte first: 0x03 0xF8 is port 0x3F8, 0x00 0x04 is IRQ 4.
        store.set(Hive::LocalMachine, reg::kKorvalenKey, name, registry::binaryValue({hi, lo}));
    };
    // What the control panel stores once the controller has been found and calibrated.
    pair(reg::kPort, 0x03, 0xF8);
    pair(reg::kIrq, 0x00, 0x04);
    const auto calibration = encodeCalibration(kDefaultCalibration);
    // The same per-byte calibration pairs as BenchPlatform's constructor writes, so both benches
    // see one installation.
    for (size_t i = 0; i < calibration.size(); ++i) pair(reg::kCalibPairNames[i], 0x00, calibration[i]);
    pair(reg::kSwap, 0x00, 0x00);
    pair(reg::kOsVersion, 0x00, 0x98);
    // What a loaded driver has written.
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kVxdVersion,
              registry::textValue(std::string(kDriverVersion), true));
}

}  // namespace kv::bench
