/*
 * Provides an end-to-end test fixture. The constructor seeds the Korvalen key with two-byte values
 * and a default port and IRQ. The start helpers launch touchsim and kvd as children that the
 * fixture owns. kvd writes its log to kvd.log under the temporary root, and logCount and
 * waitForLog poll that file. On destruction each child gets SIGTERM and is waited for.
 */
#include "tools/kvd/tests/kvd_fixture.h"

#include <signal.h>

#include <algorithm>

#include "common/value_names.h"
#include "platform/machine/machine_root.h"

namespace kv::test {

using registry::Hive;

KvdTest::KvdTest() {
    machine::ensureRoot();
    logFile_ = root_.path() / "kvd.log";
    auto store = registry::RegistryStore::openDefault();
    store.createKey(Hive::LocalMachine, reg::kKorvalenKey);
    auto pair = [](uint8_t hi, uint8_t lo) { return registry::binaryValue({hi, lo}); };
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kX1, pair(0, 0x03));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kX2, pair(0, 0xFC));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kY1, pair(0, 0x03));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kY2, pair(0, 0xFC));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kSwap, pair(0, 0));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kOsVersion, pair(0, 0x98));
    // Every test begins with Port 0x3F8 and IRQ 4 unless it changes or deletes them.
    setPort(0x3F8, 4);
}

KvdTest::~KvdTest() {
    // kvd_ stays null when a test never calls startKvd. kvd is stopped before any touchsim.
    if (kvd_) {
        kvd_->signal(SIGTERM);
        kvd_->wait();
    }
    for (auto& s : sims_) {
        s->signal(SIGTERM);
        s->wait();
    }
}

void KvdTest::setPort(uint16_t port, uint16_t irq) {
    auto store = registry::RegistryStore::openDefault();
    // Each value is stored most significant byte first, so port 0x3F8 becomes {0x03, 0xF8} and IRQ
    // 4 becomes {0x00, 0x04}.
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kPort, registry::binaryValue({uint8_t(port >> 8), uint8_t(port)}));
    store.set(Hive::LocalMachine, reg::kKorvalenKey, reg::kIrq, registry::binaryValue({uint8_t(irq >> 8), uint8_t(irq)}));
}

std::optional<registry::Value> KvdTest::korvalenValue(const std::string& name) {
    return registry::RegistryStore::openDefault().query(Hive::LocalMachine, reg::kKorvalenKey, name);
}

std::string KvdTest::korvalenText(const std::string& name) {
    auto v = korvalenValue(name);
    // Returns "<missing>" for an absent value, so equality checks fail with readable text.
    return v ? registry::textOf(*v) : "<missing>";
}

ChildProcess& KvdTest::startTouchsim(const std::string& model, int com, const std::vector<std::string>& extra) {
    auto link = machine::comLink(com);
    // A link left at this COM is removed first, so the link afterwards is the one passed to this
    // touchsim.
    std::filesystem::remove(link);
    std::vector<std::string> args{"--model", model, "--link", link.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Unplugged sims stay in sims_, so each start gets a new file: touchsim0.out, then
    // touchsim1.out.
    auto out = root_.path() / ("touchsim" + std::to_string(sims_.size()) + ".out");
    sims_.push_back(std::make_unique<ChildProcess>(binDir() / "touchsim", args, out));
    auto& sim = *sims_.back();
    // A failed wait is recorded as non-fatal, and the sim is returned anyway.
    EXPECT_TRUE(waitFor([&] { return sim.output().find("touchsim ") != std::string::npos; })) << sim.output();
    return sim;
}

void KvdTest::unplugTouchsim(ChildProcess& sim, int com) {
    std::filesystem::remove(machine::comLink(com));
    sim.signal(SIGKILL);
    sim.wait();
}

ChildProcess& KvdTest::startKvd(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--log", logFile_.string()};
    all.insert(all.end(), args.begin(), args.end());
    // Touches stay in the log unless a test asks for a desktop pointer: never the user's own.
    auto given = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
    if (!given("--pointer") && !given("--uinput")) all.insert(all.end(), {"--pointer", "none"});
    kvd_ = std::make_unique<ChildProcess>(binDir() / "kvd", all, root_.path() / "kvd.out");
    return *kvd_;
}

int KvdTest::logCount(const std::string& text) const {
    std::string l = log();
    int n = 0;
    // Matches may overlap because the search resumes at at + 1, so "aa" in "aaa" counts 2.
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
}

bool KvdTest::waitForLog(const std::string& text, int count) {
    // The count covers the whole log, so waiting for a second occurrence needs count 2.
    return waitFor([&] { return logCount(text) >= count; });
}

int KvdTest::kvctl(const std::vector<std::string>& args, std::string& out) {
    return runProgram(binDir() / "kvctl", args, out);
}

}  // namespace kv::test
