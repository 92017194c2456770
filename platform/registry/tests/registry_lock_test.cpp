// The store while another program holds the registry file's write lock (a long BEGIN IMMEDIATE
// in its own connection): a write queues behind it and succeeds once it ends, or, when it never
// ends, fails with an error after the busy timeout and leaves the store as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "tests/support/temp_root.h"

namespace kv::registry {
namespace {

constexpr Hive HKLM = Hive::LocalMachine;
const char* kKey = "SOFTWARE\\Korvalen";

class RegistryLockTest : public ::testing::Test {
protected:
    RegistryLockTest() {
        store.createKey(HKLM, kKey);
        EXPECT_TRUE(store.set(HKLM, kKey, "Vxd Init", textValue("Success", true)));
    }
    ~RegistryLockTest() override { unlock(); }

    void lock() {
        ASSERT_EQ(sqlite3_open(machine::registryFile().c_str(), &other_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void unlock() {
        if (!other_) return;
        sqlite3_exec(other_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other_);
        other_ = nullptr;
    }

    test::TempMachineRoot root;
    RegistryStore store = RegistryStore::openDefault();
    sqlite3* other_ = nullptr;
};

TEST_F(RegistryLockTest, WriteWaitsForTheOtherWriterThenSucceeds) {
    lock();
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        unlock();
    });
    bool written = false;
    EXPECT_NO_THROW(written = store.set(HKLM, kKey, "Vxd Init", textValue("Fail", true)));
    releaser.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(textOf(*store.query(HKLM, kKey, "Vxd Init")), "Fail");
}

TEST_F(RegistryLockTest, WriteFailsCleanlyWhenTheLockOutlastsTheBusyTimeout) {
    lock();
    store.setBusyTimeout(std::chrono::milliseconds(100));
    EXPECT_THROW(store.set(HKLM, kKey, "Vxd Init", textValue("Fail", true)), RegistryBusy);
    store.setBusyTimeout(std::chrono::milliseconds(0));
    EXPECT_THROW(store.set(HKLM, kKey, "Vxd Init", textValue("Fail", true)), RegistryBusy)
        << "at once, a second time";
    // Reading goes on beside the writer, and shows the value as it was.
    EXPECT_EQ(textOf(*store.query(HKLM, kKey, "Vxd Init")), "Success");
    unlock();
    // The store is usable again once the other writer is gone.
    EXPECT_TRUE(store.set(HKLM, kKey, "Vxd Init", textValue("Fail", true)));
    EXPECT_EQ(textOf(*store.query(HKLM, kKey, "Vxd Init")), "Fail");
}

// Readers never queue behind a writer: opening the store (read-only or not), reading it and
// storing a value it already holds all go on while another program holds the write lock (a wait
// would end in the busy timeout's error instead).
TEST_F(RegistryLockTest, ReadersDoNotWaitForTheWriteLock) {
    lock();
    for (auto mode : {RegistryStore::Open::ReadOnly, RegistryStore::Open::Existing}) {
        RegistryStore reader = RegistryStore::openExisting(mode);
        EXPECT_EQ(textOf(*reader.query(HKLM, kKey, "Vxd Init")), "Success");
        EXPECT_EQ(reader.values(HKLM, kKey).size(), 1u);
    }
    EXPECT_TRUE(store.set(HKLM, kKey, "Vxd Init", textValue("Success", true)));
}

}  // namespace
}  // namespace kv::registry
