#pragma once
// The registry of the emulated PC, kept in one SQLite database in the machine root so that the
// driver host, the control panel and the tools can use it at once without losing a write.
//
// Keys are backslash-separated paths under a hive. Key and value names are compared without
// regard to letter case and keep the case they were first written with. Value bytes are kept
// exactly as written.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/registry_value.h"
#include "common/system_error.h"

struct sqlite3;

namespace kv::registry {

// An open SQLite connection and the depth of the write transaction running on it.
struct Connection;

enum class Hive : int { LocalMachine = 0, CurrentUser = 1 };

struct NamedValue {
    std::string name;
    Value value;
};

class RegistryError : public SystemError {
public:
    using SystemError::SystemError;
};

// Another connection holds the write lock for longer than the busy timeout.
class RegistryBusy : public RegistryError {
public:
    using RegistryError::RegistryError;
};

// "HKEY_LOCAL_MACHINE"/"HKLM" and "HKEY_CURRENT_USER"/"HKCU"; nullopt for anything else.
std::optional<Hive> hiveFromName(const std::string& name);
const char* hiveName(Hive hive);

// Key paths as written, with empty parts and surrounding backslashes removed.
std::string normalizeKeyPath(const std::string& path);

class RegistryStore {
public:
    enum class Open {
        Create,    // creates a missing file (owner-only, whatever the umask)
        Existing,  // the file must exist
        ReadOnly,  // the file must exist; the connection only reads, so it never takes the write lock
    };
    explicit RegistryStore(const std::filesystem::path& file, Open mode = Open::Create);
    // The machine root's registry; creates the root and the file when missing.
    static RegistryStore openDefault();
    // The machine root's registry as the installation left it; creates nothing. Throws
    // RegistryError (or machine::RootError) when the root or the file is missing or unsafe.
    static RegistryStore openExisting(Open mode = Open::Existing);

    // While one is alive, openDefault() and openExisting() on its thread hand out one connection
    // to the machine root's registry instead of opening the file anew each time: a program's
    // start-up reads values from many places, and each opening reads the schema again. Each
    // request is checked as its mode says (a read-only one still creates nothing). Stores handed
    // out stay usable after the scope ends.
    class SharedConnection {
    public:
        SharedConnection();
        ~SharedConnection();
        SharedConnection(const SharedConnection&) = delete;
        SharedConnection& operator=(const SharedConnection&) = delete;

    private:
        friend class RegistryStore;
        SharedConnection* outer_;
        std::filesystem::path file_;
        Open mode_ = Open::ReadOnly;
        std::shared_ptr<Connection> connection_;
    };

    ~RegistryStore();
    RegistryStore(RegistryStore&& other) noexcept;
    RegistryStore& operator=(RegistryStore&&) = delete;
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    bool keyExists(Hive hive, const std::string& key);
    // Creates the key and every missing parent.
    void createKey(Hive hive, const std::string& key);
    // Removes the key with its subkeys and values; false when it did not exist.
    bool deleteKey(Hive hive, const std::string& key);

    bool valueExists(Hive hive, const std::string& key, const std::string& name);
    std::optional<Value> query(Hive hive, const std::string& key, const std::string& name);
    // Stores the value in an existing key; false when the key does not exist. A name holding a
    // zero byte is refused (RegistryError). Storing what is already there writes nothing, so it
    // does not wait for another writer.
    bool set(Hive hive, const std::string& key, const std::string& name, const Value& value);
    // False when the value (or key) did not exist.
    bool deleteValue(Hive hive, const std::string& key, const std::string& name);

    std::vector<std::string> subkeys(Hive hive, const std::string& key);
    // The key's path as its parts were first written; nullopt when it does not exist.
    std::optional<std::string> keySpelling(Hive hive, const std::string& key);
    std::vector<NamedValue> values(Hive hive, const std::string& key);

    // Runs body in one write transaction: everything or nothing is stored.
    void transaction(const std::function<void()>& body);

    // How long a write waits for another writer before it fails with RegistryBusy, from opening on.
    static constexpr std::chrono::milliseconds kDefaultBusyTimeout{10000};
    // The wait from now on (0: it does not wait at all); tests use a short one.
    void setBusyTimeout(std::chrono::milliseconds timeout);

private:
    struct Tx;
    RegistryStore(const std::filesystem::path& file, Open mode, bool writable);
    explicit RegistryStore(std::shared_ptr<Connection> connection);
    void setUp(const std::filesystem::path& file, Open mode);
    static RegistryStore openShared(const std::filesystem::path& file, Open mode);
    static bool sharedScopeHolds(const std::filesystem::path& file);
    std::optional<int64_t> findKey(Hive hive, const std::string& key);
    int64_t createKeyLocked(Hive hive, const std::string& key);
    void exec(const char* sql);
    bool hasSchema();

    std::shared_ptr<Connection> connection_;  // closed when its last store goes
    sqlite3* db_ = nullptr;                   // the connection's
};

}  // namespace kv::registry
