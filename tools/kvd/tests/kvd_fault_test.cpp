// kvd when things go wrong around it: the serial line vanishing in the middle of an exchange, a
// registry held by another writer, and kvd itself killed while it writes the registry.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <vector>

#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "tests/support/kvd_fixture.h"

using namespace kv;
using namespace kv::test;
using namespace std::chrono_literals;

namespace {

// A second connection to the registry file holding the write lock (BEGIN IMMEDIATE) until
// released, as another program in the middle of a long transaction would.
class RegistryWriteLock {
public:
    RegistryWriteLock() {
        EXPECT_EQ(sqlite3_open(machine::registryFile().c_str(), &db_), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_);
    }
    ~RegistryWriteLock() { release(); }
    void exec(const char* sql) {
        EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    void release() {
        if (!db_) return;
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

std::string integrityCheck() {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(machine::registryFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

}  // namespace

TEST_F(KvdTest, LineVanishesDuringTheControllerInitialisation) {
    auto* sim = &startTouchsim("3509", 1);
    sim->send("silent on");  // the speed search waits out its budgets: time to pull the plug
    startKvd();
    ASSERT_TRUE(waitForLog(kOpened)) << log();
    unplugTouchsim(*sim, 1);
    ASSERT_TRUE(waitForLog(kReady)) << log();
    EXPECT_TRUE(waitForLog(kClosed)) << log();
    EXPECT_EQ(logCount(kInitSuccess), 0) << log();
    EXPECT_EQ(korvalenText(reg::kVxdInit), "Fail");
    std::string out;
    EXPECT_EQ(kvctl({"12"}, out), 0) << out;  // still answering

    // Plugged in again, the controller asks to be configured and is.
    sim = &startTouchsim("3509", 1);
    ASSERT_TRUE(waitForLog(kOpened, 2)) << log();
    sim->send("reset");
    ASSERT_TRUE(waitForLog(kInitSuccess)) << log();
    // The replug and the reset may each start an initialisation: the first one's result can be in
    // the log while the second is still running (and has "Vxd Init" at "Fail" meanwhile).
    EXPECT_TRUE(waitFor([&] { return korvalenText(reg::kVxdInit) == "Success"; })) << log();
    EXPECT_TRUE(kvd_->running());
}

// Half a point packet, then the line is gone; the same controller comes back.
class KvdLineLostMidPacket : public KvdTest {
protected:
    ChildProcess* replugAfterHalfPacket() {
        auto* sim = &startTouchsim("3509", 1);
        startKvd();
        EXPECT_TRUE(waitForLog(kInitSuccess)) << log();
        sim->send("down 100 200");
        EXPECT_TRUE(waitForLog(R"({"kind":"event","flags":32769,"x":6400,"y":12800})")) << log();
        sim->send("raw FF 01 02");
        sim->send("regs");  // answered once the bytes before it are on the line
        EXPECT_TRUE(waitFor([&] { return sim->output().find("regs") != std::string::npos; }));
        // kvd serves its line and its requests on one loop, every ready descriptor each turn: once
        // a second request is answered, the turn before it has taken the half packet off the line.
        std::string out;
        EXPECT_EQ(kvctl({"12"}, out), 0) << out;
        EXPECT_EQ(kvctl({"12"}, out), 0) << out;
        unplugTouchsim(*sim, 1);
        EXPECT_TRUE(waitForLog(kClosed)) << log();
        sim = &startTouchsim("3509", 1);
        EXPECT_TRUE(waitForLog(kOpened, 2)) << log();
        // kvd initialises the controller that came back; touches during that exchange are lost.
        EXPECT_TRUE(waitForLog(kInitSuccess, 2)) << log();
        return sim;
    }
};

TEST_F(KvdLineLostMidPacket, NextTouchIsDeliveredWithItsOwnCoordinates) {
    auto* sim = replugAfterHalfPacket();
    sim->send("down 300 400");
    sim->send("move 301 401");
    sim->send("up");
    EXPECT_TRUE(waitForLog(R"({"kind":"event","flags":32769,"x":19264,"y":25664})")) << log();
    EXPECT_TRUE(waitForLog(R"({"kind":"event","flags":4,)")) << log();
    std::string out;
    EXPECT_EQ(kvctl({"9"}, out), 0);
    EXPECT_EQ(out, "status 0\nout 012d0191\n");
    EXPECT_TRUE(kvd_->running());
}

// The half packet before the unplug must not swallow the first FF FC after it: the reopened line
// shows a break, which makes the interrupt service start the stream afresh.
TEST_F(KvdLineLostMidPacket, ReinitialisationRequestAfterTheReplugIsHonoured) {
    auto* sim = replugAfterHalfPacket();
    sim->send("reset");
    EXPECT_TRUE(waitForLog(kInitSuccess, 3)) << log();
}

// The values the driver writes at its load and at each controller initialisation.
const std::vector<std::pair<const char*, const char*>> kDriverResults = {
    {reg::kVxdInit, "Success"}, {reg::kVxdVersion, "3.1.01"},  {reg::kSupportChip, "3509"},
    {reg::kChipType, "3509"},   {reg::kChipBaudRate, "19200"},
};
const std::string kDeferred = R"({"kind":"registry","event":"deferred")";
const std::string kInitPending = R"({"kind":"init","result":"Pending"})";
const std::string kStored = R"({"kind":"registry","event":"stored")";
const std::string kWriteFailed = R"({"kind":"registry","event":"failed")";
const std::string kTouch = R"({"kind":"event","flags":32769,"x":6400,"y":12800})";

// While another program holds the store, kvd restarts (the load's and the initialisation's writes
// are kept) and goes on serving touches and requests.
class KvdRegistryHeld : public KvdTest {
protected:
    void restartUnderTheLock() {
        startTouchsim("3509", 1);
        startKvd();
        ASSERT_TRUE(waitForLog(kInitSuccess)) << log();
        lock_ = std::make_unique<RegistryWriteLock>();
        // The other writer's own change: the driver's results are gone when it commits.
        lock_->exec(
            "DELETE FROM reg_value WHERE folded_name IN "
            "('vxd init', 'vxd version', 'support chip', 'chiptype', 'chipbaudrate')");
        kvd_->signal(SIGHUP);
        ASSERT_TRUE(waitForLog(kDeferred)) << log();
        // The initialisation has ended (touches during its exchange would be taken by it).
        ASSERT_TRUE(waitForLog(kInitPending)) << log();
        sims_[0]->send("down 100 200");
        sims_[0]->send("up");
        EXPECT_TRUE(waitForLog(kTouch)) << log();
        EXPECT_TRUE(waitForLog(R"({"kind":"event","flags":4,)")) << log();
        std::string out;
        EXPECT_EQ(kvctl({"12"}, out), 0);
        EXPECT_EQ(out, "status 0\nout 00000000000000000100000001000000\n");
        // The initialisation ran before that touch; its result waits for its writes.
        EXPECT_EQ(logCount(kInitSuccess), 1) << log();
    }
    std::unique_ptr<RegistryWriteLock> lock_;
};

TEST_F(KvdRegistryHeld, TouchesAndRequestsGoOnAndTheWritesAreMadeWhenTheLockGoes) {
    restartUnderTheLock();
    lock_->release();
    ASSERT_TRUE(waitForLog(kStored)) << log();
    EXPECT_TRUE(waitForLog(kInitSuccess, 2)) << log();
    for (auto [name, text] : kDriverResults) EXPECT_EQ(korvalenText(name), text) << name;
    EXPECT_EQ(logCount(kWriteFailed), 0) << log();
}

TEST_F(KvdRegistryHeld, WritesStillKeptAtShutdownAreLoggedAsFailed) {
    restartUnderTheLock();
    kvd_->signal(SIGTERM);
    EXPECT_EQ(kvd_->wait(), 0);
    kvd_.reset();
    EXPECT_EQ(logCount(kInitSuccess), 1) << log();
    EXPECT_EQ(logCount(kInitFail), 1) << log();
    // A value the store already holds (the version, the chip) is not written again, so only the
    // writes from the first changed one on wait behind the lock: "Vxd Init" and what follows it.
    for (const char* name : {"\"Vxd Init\"", "\"FirmWare\""})
        EXPECT_NE(log().find(kWriteFailed + R"(,"name":)" + name), std::string::npos) << name << "\n"
                                                                                      << log();
    lock_->release();
    EXPECT_EQ(korvalenText(reg::kChipType), "<missing>");
}

TEST_F(KvdTest, StartedUnderAHeldLockKvdServesAndWritesWhenTheLockGoes) {
    startTouchsim("3509", 1);
    RegistryWriteLock lock;
    auto& kvd = startKvd();
    // Reading the settings never waits for the writer: kvd loads, keeps its writes and serves.
    ASSERT_TRUE(waitFor([&] { return !kvd.running() || logCount(kReady) == 1; }, 60s)) << log();
    ASSERT_TRUE(kvd.running()) << kvd.output();
    EXPECT_TRUE(waitForLog(kDeferred)) << log();
    lock.release();
    EXPECT_TRUE(waitForLog(kInitSuccess)) << log();
    for (auto [name, text] : kDriverResults) EXPECT_EQ(korvalenText(name), text) << name;
}

TEST_F(KvdTest, KilledDuringRegistryWritesLeavesTheStoreWhole) {
    auto& sim = startTouchsim("3509", 1, {"--firmware", "1A2B"});
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kInitSuccess)) << log();
    // A stream of re-initialisations, each writing "Vxd Init" Fail, the chip, the speed, the
    // firmware and "Vxd Init" Success; kvd is killed in the middle of them.
    for (int i = 0; i < 40; ++i) {
        sim.send("reset");
        sim.send("wait 40");  // one at a time: requests during an initialisation are absorbed by it
    }
    ASSERT_TRUE(waitForLog(kInitSuccess, 5)) << log();
    kvd.signal(SIGKILL);
    kvd.wait();
    kvd_.reset();

    EXPECT_EQ(integrityCheck(), "ok");
    const std::string init = korvalenText(reg::kVxdInit);
    EXPECT_TRUE(init == "Success" || init == "Fail") << init;
    EXPECT_EQ(korvalenText(reg::kChipType), "3509");
    EXPECT_EQ(korvalenText(reg::kChipBaudRate), "19200");
    EXPECT_EQ(korvalenText(reg::kVxdVersion), "3.1.01");
    auto firmware = korvalenValue(reg::kFirmwareDriverSpelling);
    ASSERT_TRUE(firmware.has_value());
    EXPECT_EQ(firmware->data.size(), 2u);
    // The settings the panel stored are untouched.
    EXPECT_EQ(korvalenValue(reg::kPort)->data, std::vector<uint8_t>({0x03, 0xF8}));

    // A new kvd takes over the stale pid file and socket and initialises again.
    startKvd();
    ASSERT_TRUE(waitForLog(kReady, 2)) << log();
    std::string out;
    EXPECT_EQ(kvctl({"12"}, out), 0) << out;
    sim.send("reset");
    EXPECT_TRUE(waitFor([&] { return korvalenText(reg::kVxdInit) == "Success"; })) << log();
}
