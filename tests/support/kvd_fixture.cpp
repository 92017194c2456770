/*
 * Prepares the registry for kvd tests. KvdTest's constructor fills the Korvalen key of the
 * temporary root with two-byte values, and the helpers read single values back from that key.
 */
#include "tests/support/kvd_fixture.h"

#include "common/value_names.h"
#include "platform/machine/machine_root.h"

namespace kv::test {

using registry::Hive;

// root_ belongs to a base listed before KvdHarness, so it already exists when its path is handed
// to the harness as the output folder.
KvdTest::KvdTest() : KvdHarness(root_.path()) {
    machine::ensureRoot();
    auto store = registry::RegistryStore::openDefault();
    store.createKey(Hive::LocalMachine, reg::kKorvalenKey);
    // Each value is two bytes with the high byte first: pair(0, 0xFC) stores {0x00, 0xFC}.
    auto pair = [](uint8_t hi, uint8_t lo) { return registry::binaryValue({hi, lo}); };
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kX1, pair(0, 0x03));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kX2, pair(0, 0xFC));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kY1, pair(0, 0x03));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kY2, pair(0, 0xFC));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kSwap, pair(0, 0));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kOsVersion, pair(0, 0x98));
    setPort(0x3F8, 4);
}

void KvdTest::setPort(uint16_t port, uint16_t irq) {
    auto store = registry::RegistryStore::openDefault();
    // For example, port 0x3F8 is stored as {0x03, 0xF8} and irq 4 as {0x00, 0x04}.
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kPort,
              registry::binaryValue({uint8_t(port >> 8), uint8_t(port)}));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kIrq,
              registry::binaryValue({uint8_t(irq >> 8), uint8_t(irq)}));
}

std::optional<registry::Value> KvdTest::korvalenValue(const std::string& name) {
    return registry::RegistryStore::openDefault().query(Hive::LocalMachine, reg::kKorvalenKey, name);
}

std::string KvdTest::korvalenText(const std::string& name) {
    auto v = korvalenValue(name);
    // An absent value reads as "<missing>", so a test can compare text in either case.
    return v ? registry::textOf(*v) : "<missing>";
}

}  // namespace kv::test
