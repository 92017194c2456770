#include "platform/registry/registry_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/machine/machine_root.h"
#include "tests/support/temp_root.h"

namespace kv::registry {
namespace {

constexpr Hive HKLM = Hive::LocalMachine;

class RegistryStoreTest : public ::testing::Test {
protected:
    test::TempMachineRoot root;
    RegistryStore store = RegistryStore::openDefault();
};

TEST_F(RegistryStoreTest, KeyAndValueNamesIgnoreCaseAndKeepTheirSpelling) {
    store.createKey(HKLM, "SOFTWARE\\Korvalen");
    EXPECT_TRUE(store.keyExists(HKLM, "software\\KORVALEN"));
    EXPECT_TRUE(store.keyExists(HKLM, "Software"));
    EXPECT_FALSE(store.keyExists(Hive::CurrentUser, "SOFTWARE\\Korvalen"));

    ASSERT_TRUE(store.set(HKLM, "Software\\Korvalen", "FirmWare", binaryValue({0x10, 0x00})));
    ASSERT_TRUE(store.set(HKLM, "SOFTWARE\\Korvalen", "Firmware", binaryValue({0x01, 0x2A})));
    auto values = store.values(HKLM, "SOFTWARE\\Korvalen");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "FirmWare");
    EXPECT_EQ(values[0].value, binaryValue({0x01, 0x2A}));
    EXPECT_EQ(store.subkeys(HKLM, "software"), std::vector<std::string>{"Korvalen"});
}

TEST_F(RegistryStoreTest, BytesAreKeptExactly) {
    store.createKey(HKLM, "K");
    struct Case {
        const char* name;
        Value value;
    } cases[] = {
        {"bare", textValue("Success", false)},
        {"zero", textValue("Success", true)},
        {"dword", dwordValue(0xFFFFFFFFu)},
        {"empty", binaryValue({})},
        {"expand", Value{REG_EXPAND_SZ, {'%', 'X', '%', 0}}},
    };
    for (const auto& c : cases) ASSERT_TRUE(store.set(HKLM, "K", c.name, c.value));
    for (const auto& c : cases) EXPECT_EQ(store.query(HKLM, "K", c.name), c.value) << c.name;
    EXPECT_EQ(store.query(HKLM, "K", "bare")->data.size(), 7u);
    EXPECT_EQ(store.query(HKLM, "K", "zero")->data.size(), 8u);
    EXPECT_EQ(textOf(*store.query(HKLM, "K", "bare")), textOf(*store.query(HKLM, "K", "zero")));
}

// Only a backslash separates keys; a zero byte can be no part of a name.
TEST_F(RegistryStoreTest, NamesAreSplitOnlyAtBackslashesAndHoldNoZeroByte) {
    struct Case {
        std::string key;
        std::vector<std::string> parts;  // the key's path as subkeys below the hive
    } cases[] = {
        {"A/B", {"A/B"}},
        {"A\\B/C", {"A", "B/C"}},
        {"\\A\\\\B\\", {"A", "B"}},
        {"/", {"/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        store.createKey(HKLM, c.key);
        std::string path;
        for (const auto& part : c.parts) {
            EXPECT_EQ(store.subkeys(HKLM, path), std::vector<std::string>{part});
            path += (path.empty() ? "" : "\\") + part;
        }
        EXPECT_TRUE(store.subkeys(HKLM, path).empty());
        store.deleteKey(HKLM, c.parts.front());
    }
    store.createKey(HKLM, "K");
    EXPECT_THROW(store.set(HKLM, "K", std::string("a\0b", 3), dwordValue(1)), RegistryError);
    EXPECT_THROW(store.set(HKLM, "K", std::string("\0", 1), dwordValue(1)), RegistryError);
    EXPECT_THROW(store.createKey(HKLM, std::string("K\\a\0b", 5)), RegistryError);
    EXPECT_TRUE(store.values(HKLM, "K").empty());
    EXPECT_EQ(store.subkeys(HKLM, "K"), std::vector<std::string>{});
    EXPECT_TRUE(store.set(HKLM, "K", "a", textValue(std::string("x\0y", 3), false))) << "data may hold zeros";
}

TEST_F(RegistryStoreTest, RegistryFileIsPrivateWhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(022)}) {
        std::filesystem::remove(machine::registryFile());
        const mode_t previous = ::umask(mask);
        {
            RegistryStore fresh(machine::registryFile());
            fresh.createKey(HKLM, "K");
        }
        ::umask(previous);
        EXPECT_EQ(std::filesystem::status(machine::registryFile()).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << mask;
    }
}

TEST_F(RegistryStoreTest, OpeningTheExistingRegistryCreatesNothing) {
    test::TempMachineRoot empty;
    for (auto mode : {RegistryStore::Open::Existing, RegistryStore::Open::ReadOnly})
        EXPECT_THROW(RegistryStore::openExisting(mode), RegistryError);
    EXPECT_FALSE(std::filesystem::exists(machine::registryFile()));
    {
        // A file without the tables: a read-only opening refuses it, in a shared scope too.
        std::ofstream(machine::registryFile()).flush();
        const RegistryStore::SharedConnection scope;
        EXPECT_THROW(RegistryStore::openExisting(RegistryStore::Open::ReadOnly), RegistryError);
        EXPECT_EQ(std::filesystem::file_size(machine::registryFile()), 0u);
        std::filesystem::remove(machine::registryFile());
    }
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
    std::filesystem::remove(empty.path());
    EXPECT_THROW(RegistryStore::openExisting(), machine::RootError);
    EXPECT_FALSE(std::filesystem::exists(empty.path()));
}

// Inside a shared-connection scope the openings share one connection: what one store writes in an
// unfinished transaction the others read, and a transaction through one joins the other's. A
// read-only opening still checks what it checks alone; nothing opened outside the scope is shared.
TEST_F(RegistryStoreTest, OpeningsInASharedScopeShareOneConnection) {
    store.createKey(HKLM, "K");
    std::optional<RegistryStore> writer;
    {
        const RegistryStore::SharedConnection scope;
        auto reader = RegistryStore::openExisting(RegistryStore::Open::ReadOnly);
        writer.emplace(RegistryStore::openDefault());
        auto second = RegistryStore::openExisting();
        auto readerAfterWriter = RegistryStore::openExisting(RegistryStore::Open::ReadOnly);
        writer->transaction([&] {
            ASSERT_TRUE(writer->set(HKLM, "K", "v", dwordValue(1)));
            second.setBusyTimeout(std::chrono::milliseconds(0));  // a second connection fails at once
            ASSERT_TRUE(second.set(HKLM, "K", "w", dwordValue(2)));
            EXPECT_TRUE(readerAfterWriter.valueExists(HKLM, "K", "v"));
            EXPECT_TRUE(reader.valueExists(HKLM, "K", "v"));
            EXPECT_FALSE(store.valueExists(HKLM, "K", "v")) << "opened outside the scope";
        });
    }
    EXPECT_TRUE(store.valueExists(HKLM, "K", "w"));
    auto later = RegistryStore::openDefault();
    writer->transaction([&] {
        ASSERT_TRUE(writer->set(HKLM, "K", "x", dwordValue(3)));
        EXPECT_FALSE(later.valueExists(HKLM, "K", "x")) << "opened after the scope ended";
    });
    EXPECT_TRUE(later.valueExists(HKLM, "K", "x"));
}

// A connection keeps its statements for the next question; each answer still reflects what
// another connection wrote since the last one (a statement left unfinished would keep showing
// the store as it was then).
TEST_F(RegistryStoreTest, RepeatedQuestionsSeeWhatAnotherConnectionWroteSince) {
    store.createKey(HKLM, "K");
    store.set(HKLM, "K", "v", dwordValue(1));
    RegistryStore other(machine::registryFile());
    for (uint32_t i = 2; i <= 4; ++i) {
        ASSERT_EQ(store.query(HKLM, "K", "v"), dwordValue(i - 1));
        ASSERT_TRUE(other.set(HKLM, "K", "v", dwordValue(i)));
        EXPECT_EQ(store.query(HKLM, "K", "v"), dwordValue(i));
        EXPECT_EQ(store.values(HKLM, "K").at(0).value, dwordValue(i));
        ASSERT_TRUE(other.deleteKey(HKLM, "K"));
        EXPECT_FALSE(store.keyExists(HKLM, "K"));
        other.createKey(HKLM, "K");
        other.set(HKLM, "K", "v", dwordValue(i));
    }
}

TEST_F(RegistryStoreTest, WritesNeedAnExistingKey) {
    EXPECT_FALSE(store.set(HKLM, "Nowhere", "x", dwordValue(1)));
    EXPECT_FALSE(store.keyExists(HKLM, "Nowhere"));
}

TEST_F(RegistryStoreTest, DeleteValueAndKeyWithSubkeys) {
    store.createKey(HKLM, "A\\B\\C");
    store.set(HKLM, "A\\B\\C", "v", dwordValue(3));
    store.set(HKLM, "A", "w", dwordValue(4));
    EXPECT_TRUE(store.deleteValue(HKLM, "A", "W"));
    EXPECT_FALSE(store.deleteValue(HKLM, "A", "W"));
    EXPECT_TRUE(store.deleteKey(HKLM, "a\\b"));
    EXPECT_FALSE(store.keyExists(HKLM, "A\\B\\C"));
    EXPECT_FALSE(store.query(HKLM, "A\\B\\C", "v"));
    EXPECT_TRUE(store.keyExists(HKLM, "A"));
}

TEST_F(RegistryStoreTest, FailedTransactionStoresNothing) {
    store.createKey(HKLM, "K");
    EXPECT_THROW(store.transaction([&] {
        store.set(HKLM, "K", "a", dwordValue(1));
        throw RegistryError("stop");
    }),
                 RegistryError);
    EXPECT_FALSE(store.valueExists(HKLM, "K", "a"));
}

TEST_F(RegistryStoreTest, RootIsPrivateToItsOwner) {
    auto perms = std::filesystem::status(machine::rootPath()).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

// Two processes writing their own values a thousand times each: none is lost.
TEST_F(RegistryStoreTest, TwoWritersLoseNothing) {
    store.createKey(HKLM, "Shared");
    constexpr int kWrites = 1000;
    pid_t pids[2];
    for (int w = 0; w < 2; ++w) {
        pids[w] = fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            RegistryStore mine(machine::registryFile());
            for (int i = 0; i < kWrites; ++i)
                mine.set(HKLM, "Shared", "w" + std::to_string(w) + "_" + std::to_string(i),
                         dwordValue(uint32_t(i)));
            _exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(store.values(HKLM, "Shared").size(), size_t(2 * kWrites));
}

// A writer killed in the middle of its writes leaves a readable store holding every write that
// was committed before the kill.
TEST_F(RegistryStoreTest, KilledWriterLeavesReadableStore) {
    store.createKey(HKLM, "K");
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        RegistryStore mine(machine::registryFile());
        for (uint32_t i = 0;; ++i) {
            mine.set(HKLM, "K", "counter", dwordValue(i));
            if (i == 50) (void)!write(pipefd[1], "x", 1);
        }
    }
    close(pipefd[1]);
    char c;
    ASSERT_EQ(read(pipefd[0], &c, 1), 1);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pipefd[0]);

    RegistryStore after(machine::registryFile());
    auto v = after.query(HKLM, "K", "counter");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->data.size(), 4u);
    EXPECT_GE(v->data[0] | v->data[1] << 8, 50);
    after.set(HKLM, "K", "after", dwordValue(1));
    EXPECT_TRUE(after.valueExists(HKLM, "K", "after"));
}

}  // namespace
}  // namespace kv::registry
