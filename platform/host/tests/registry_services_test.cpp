// The driver's registry calls while another program holds the store's write lock: nothing waits,
// the writes are kept in order and read back as written, and they are made, or reported failed,
// when the lock goes.
#include "platform/host/registry_services.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "driver/platform_services.h"
#include "platform/machine/machine_root.h"
#include "tests/support/temp_root.h"

namespace kv::host {
namespace {

using registry::Hive;
constexpr const char* kKey = "SOFTWARE\\Korvalen";

// Each test starts with the key present and ChipType stored as "old", with deferrals counted and
// failed value names collected in the order they are reported.
class RegistryServicesHeld : public ::testing::Test {
protected:
    RegistryServicesHeld() {
        reader.createKey(Hive::LocalMachine, kKey);
        reader.set(Hive::LocalMachine, kKey, "ChipType", registry::textValue("old", true));
        services.onDeferred = [this] { ++deferred; };
        services.onFailed = [this](const std::string& name, const std::string&) { failed.push_back(name); };
        EXPECT_EQ(services.openKey(driver::HKEY_LOCAL_MACHINE, kKey, &key), driver::ERROR_SUCCESS);
    }
    // Committing and closing here lets the next test open the store even when an assertion ended
    // this one while the lock was held.
    ~RegistryServicesHeld() override { release(); }

public:  // also for the endings that the table of cases hands the fixture
    void hold() {
        // A second SQLite connection to the same file; BEGIN IMMEDIATE takes the write lock at
        // once, so the services' writes find the store busy until release().
        ASSERT_EQ(sqlite3_open(machine::registryFile().c_str(), &other_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void holderRuns(const char* sql) {
        // Runs inside the held transaction, so its changes reach the store only when release()
        // commits.
        ASSERT_EQ(sqlite3_exec(other_, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void release() {
        // Called again by the destructor after a test has released, so it does nothing once other_
        // is cleared.
        if (!other_) return;
        sqlite3_exec(other_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other_);
        other_ = nullptr;
    }
    int32_t write(const char* name, const std::string& text) {
        // The size counts the terminating NUL: "3306" is sent as 5 bytes.
        return services.setValue(key, name, driver::REG_SZ, reinterpret_cast<const uint8_t*>(text.c_str()),
                                 uint32_t(text.size() + 1));
    }
    std::string readBack(const char* name) {
        uint8_t data[32] = {};
        uint32_t type = 0, size = sizeof data;
        // Any failure reads as "<missing>", so a lost value fails the comparison instead of
        // reading an empty buffer.
        if (services.queryValue(key, name, &type, data, &size) != driver::ERROR_SUCCESS) return "<missing>";
        return reinterpret_cast<const char*>(data);
    }
    std::string stored(const char* name) {
        // Goes through the separate store, so it shows only what was committed, not writes still
        // pending in the services.
        auto v = reader.query(Hive::LocalMachine, kKey, name);
        return v ? registry::textOf(*v) : "<missing>";
    }
    // Three writes while the lock is held, the first value written twice.
    void writeWhileHeld() {
        hold();
        EXPECT_EQ(write("ChipType", "3306"), driver::ERROR_SUCCESS);
        EXPECT_EQ(write("ChipBaudRate", "1200"), driver::ERROR_SUCCESS);
        EXPECT_EQ(write("ChipType", "3509"), driver::ERROR_SUCCESS);
        // One deferral for three writes: the callback fires once for the run of kept writes, not
        // per write.
        EXPECT_EQ(deferred, 1);
        // The second ChipType write is kept as its own entry, not merged into the first.
        EXPECT_EQ(services.pendingWrites(), 3u);
        EXPECT_EQ(readBack("ChipType"), "3509");  // as the driver wrote it last
        // Lowercase lookup still finds the kept value, so pending values are matched without
        // regard to case.
        EXPECT_EQ(readBack("chipbaudrate"), "1200");
        EXPECT_EQ(stored("ChipType"), "old");  // not yet in the store
        EXPECT_FALSE(services.flush());
    }

    test::TempMachineRoot root;
    registry::RegistryStore reader = registry::RegistryStore::openDefault();  // opened before any lock
    RegistryServices services;
    uint32_t key = 0;
    int deferred = 0;
    std::vector<std::string> failed;
    sqlite3* other_ = nullptr;
};

TEST_F(RegistryServicesHeld, KeptWritesAreMadeInOrderWhenTheLockGoes) {
    writeWhileHeld();
    // The sequence number of the last kept write; settled() turns true only once the flush has
    // made it.
    const uint64_t last = services.lastWrite();
    EXPECT_FALSE(services.settled(last));
    release();
    EXPECT_TRUE(services.flush());
    EXPECT_TRUE(services.settled(last));
    EXPECT_EQ(stored("ChipType"), "3509");
    EXPECT_EQ(stored("ChipBaudRate"), "1200");
    EXPECT_TRUE(failed.empty());
    EXPECT_FALSE(services.failedBetween(0, last));
    // The store is free: the next write is made at once.
    EXPECT_EQ(write("Firmware", "12"), driver::ERROR_SUCCESS);
    EXPECT_EQ(services.pendingWrites(), 0u);
    EXPECT_EQ(stored("Firmware"), "12");
}

TEST_F(RegistryServicesHeld, KeptWritesThatCannotBeMadeAreReportedFailed) {
    struct Case {
        const char* what;
        std::function<void(RegistryServicesHeld&)> end;
    } cases[] = {
        {"the other writer removed the key",
         [](RegistryServicesHeld& t) {
             // Deleting every key row means the kept writes have no key to land in once the commit
             // makes this visible.
             t.holderRuns("DELETE FROM reg_key");
             t.release();
             // flush() returns true because it ran to the end, even though every write in it
             // failed.
             EXPECT_TRUE(t.services.flush());
         }},
        {"the lock outlasts the last try",
         [](RegistryServicesHeld& t) { t.services.finish(std::chrono::milliseconds(50)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Captured per case so that failedBetween looks only at this case's writes.
        const uint64_t before = services.lastWrite();
        writeWhileHeld();
        c.end(*this);
        release();
        // Reported in write order, the rewritten ChipType twice.
        EXPECT_EQ(failed, (std::vector<std::string>{"ChipType", "ChipBaudRate", "ChipType"}));
        EXPECT_TRUE(services.failedBetween(before, services.lastWrite()));
        EXPECT_EQ(services.pendingWrites(), 0u);
        failed.clear();
        deferred = 0;
        // The first case deleted the key, so it is made again before the next case writes to it.
        reader.createKey(Hive::LocalMachine, kKey);
    }
}

}  // namespace
}  // namespace kv::host
