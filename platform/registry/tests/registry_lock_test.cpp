// The store while another program holds the registry file's write lock (a long BEGIN IMMEDIATE
// in its own connection): a write queues behind it and succeeds once it ends, or, when it never
// ends, fails with an error after the busy timeout and leaves the store as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "tests/support/temp_root.h"
#include "tests/support/waiting.h"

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

// Whether the thread sleeps in the busy wait: the store's only sleep, which the kernel shows as
// the system call the thread is blocked in.
bool sleepsInBusyWait(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return syscall >> number && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

TEST_F(RegistryLockTest, WriteWaitsForTheOtherWriterThenSucceeds) {
    lock();
    std::atomic<pid_t> writerTid{0};
    std::atomic<bool> released{false};
    bool written = false, returnedAfterRelease = false;
    std::string error;
    std::thread writer([&] {
        writerTid = ::gettid();
        try {
            written = store.set(HKLM, kKey, "Vxd Init", textValue("Fail", true));
        } catch (const std::exception& e) {
            error = e.what();
        }
        returnedAfterRelease = released;
    });
    const bool waiting =
        test::waitFor([&] { return writerTid && sleepsInBusyWait(writerTid); }, std::chrono::seconds(5));
    released = true;
    unlock();
    writer.join();
    EXPECT_TRUE(waiting) << "the write waits for the other writer";
    EXPECT_TRUE(returnedAfterRelease) << "the write ended only once the lock was let go";
    EXPECT_EQ(error, "");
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
