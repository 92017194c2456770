#include "platform/registry/registry_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/split_text.h"
#include "common/unique_fd.h"
#include "platform/machine/machine_root.h"

namespace kv::registry {
namespace {

std::string fold(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only a backslash separates keys: "/" is an ordinary character of a key name, as in Windows.
std::vector<std::string> splitPath(const std::string& path) {
    return splitNonEmpty(path, "\\");
}

std::string joinPath(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '\\';
        out += parts[i];
    }
    return out;
}

}  // namespace

// An open SQLite connection with the statements prepared on it so far: a program asks the same
// few questions again and again, and compiling a statement costs far more than running it.
struct Connection {
    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    sqlite3* db;
    int txDepth = 0;
    std::unordered_map<std::string_view, Prepared> prepared;  // keyed by the statement's text
    explicit Connection(sqlite3* opened) : db(opened) {}
    ~Connection() {
        for (auto& [sql, p] : prepared) sqlite3_finalize(p.stmt);
        sqlite3_close(db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

namespace {

// One use of a prepared statement: taken from the connection's cache (prepared there on first
// use) and reset when it goes out of scope, which also ends the read it started. A statement
// already in use further up the stack is prepared anew for this use alone. Every name and value
// is bound.
class Statement {
public:
    // sql must outlive the connection: the statements below are literals.
    Statement(Connection& connection, const char* sql) : db_(connection.db) {
        auto [at, added] = connection.prepared.try_emplace(sql);
        if (!at->second.inUse) {
            if (!at->second.stmt) prepare(sql, &at->second.stmt);
            cached_ = &at->second;
            cached_->inUse = true;
            stmt_ = cached_->stmt;
        } else {
            prepare(sql, &stmt_);
        }
    }
    ~Statement() {
        if (!cached_) {
            sqlite3_finalize(stmt_);
            return;
        }
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cached_->inUse = false;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, const std::string& s) {
        sqlite3_bind_text(stmt_, i, s.data(), int(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBlob(int i, const std::vector<uint8_t>& b) {
        // A zero-length blob must still be a blob, not NULL.
        sqlite3_bind_blob(stmt_, i, b.empty() ? "" : static_cast<const void*>(b.data()), int(b.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    // True while a row is available.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        if (rc == SQLITE_BUSY) throw RegistryBusy(std::string("registry: ") + sqlite3_errmsg(db_));
        throw RegistryError(std::string("registry: ") + sqlite3_errmsg(db_));
    }
    int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
    bool isNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    std::string text(int col) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    std::vector<uint8_t> blob(int col) {
        auto p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
        return p ? std::vector<uint8_t>(p, p + sqlite3_column_bytes(stmt_, col)) : std::vector<uint8_t>();
    }

private:
    void prepare(const char* sql, sqlite3_stmt** into) {
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, into, nullptr) != SQLITE_OK)
            throw RegistryError(std::string("registry: ") + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    Connection::Prepared* cached_ = nullptr;
};

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_key (
    id INTEGER PRIMARY KEY,
    hive INTEGER NOT NULL,
    parent INTEGER REFERENCES reg_key(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    folded_path TEXT NOT NULL,
    UNIQUE (hive, folded_path)
);
CREATE INDEX IF NOT EXISTS reg_key_parent ON reg_key(parent);
CREATE TABLE IF NOT EXISTS reg_value (
    key_id INTEGER NOT NULL REFERENCES reg_key(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    folded_name TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY (key_id, folded_name)
);
)sql";

}  // namespace

// A write transaction: BEGIN IMMEDIATE takes the write lock up front, so two writers queue on
// the busy timeout instead of failing half-way. Nested uses join the outer transaction.
struct RegistryStore::Tx {
    RegistryStore& s;
    bool done = false;
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;
    // Begun and committed by statements kept on the connection, as every other statement is.
    explicit Tx(RegistryStore& store) : s(store) {
        if (s.connection_->txDepth == 0) run("BEGIN IMMEDIATE");  // a lock not taken is no transaction
        ++s.connection_->txDepth;
    }
    void commit() {
        done = true;
        if (--s.connection_->txDepth == 0) run("COMMIT");
    }
    void run(const char* sql) {
        Statement st(*s.connection_, sql);
        while (st.step()) {
        }
    }
    ~Tx() {
        if (done) return;
        if (--s.connection_->txDepth == 0) sqlite3_exec(s.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
};

std::optional<Hive> hiveFromName(const std::string& name) {
    std::string f = fold(name);
    if (f == "hkey_local_machine" || f == "hklm") return Hive::LocalMachine;
    if (f == "hkey_current_user" || f == "hkcu") return Hive::CurrentUser;
    return std::nullopt;
}

const char* hiveName(Hive hive) {
    return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string normalizeKeyPath(const std::string& path) {
    auto parts = splitPath(path);
    return joinPath(parts, parts.size());
}

namespace {

// SQLite would create the file readable by all (less the umask); the registry holds what
// programs start, so it is made owner-only first (in a root shared by a group, the group's too).
// The WAL files take the file's permissions.
void createPrivateFile(const std::filesystem::path& file) {
    const mode_t mode = machine::rootFileMode();
    const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) {
        (void)::fchmod(fd.get(), mode);  // the umask may have taken bits away
    } else if (errno != EEXIST) {
        throw RegistryError("cannot create registry " + file.string() + ": " + std::strerror(errno));
    }
}

}  // namespace

RegistryStore::RegistryStore(const std::filesystem::path& file, Open mode)
    : RegistryStore(file, mode, mode != Open::ReadOnly) {}

RegistryStore::RegistryStore(const std::filesystem::path& file, Open mode, bool writable) {
    if (mode == Open::Create) {
        createPrivateFile(file);
    } else {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0)
            throw RegistryError("no registry " + file.string() + ": " + std::strerror(errno) +
                                ": set the machine root up with `kvreg install`");
    }
    const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw RegistryError("cannot open registry " + file.string() + ": " + msg);
    }
    connection_ = std::make_shared<Connection>(db_);
    setBusyTimeout(kDefaultBusyTimeout);
    try {
        setUp(file, mode);
    } catch (...) {
        connection_.reset();
        db_ = nullptr;
        throw;
    }
}

// Reading and the settings below take no write lock; only a registry without its tables (a new
// file) is written here.
void RegistryStore::setUp(const std::filesystem::path& file, Open mode) {
    if (mode != Open::ReadOnly) {
        bool wal = false;
        {
            Statement journal(*connection_, "PRAGMA journal_mode");
            wal = journal.step() && journal.text(0) == "wal";
        }
        if (!wal) exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
    }
    if (!hasSchema()) {
        if (mode == Open::ReadOnly)
            throw RegistryError("registry " + file.string() + " holds no registry tables");
        Tx tx(*this);
        exec(kSchema);
        tx.commit();
    }
}

bool RegistryStore::hasSchema() {
    Statement st(
        *connection_,
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('reg_key', 'reg_value')");
    return st.step() && st.integer(0) == 2;
}

RegistryStore::RegistryStore(std::shared_ptr<Connection> connection)
    : connection_(std::move(connection)), db_(connection_->db) {}

namespace {
thread_local RegistryStore::SharedConnection* sharedScope = nullptr;
}

RegistryStore::SharedConnection::SharedConnection() : outer_(sharedScope) {
    sharedScope = this;
}

RegistryStore::SharedConnection::~SharedConnection() {
    sharedScope = outer_;
}

RegistryStore RegistryStore::openShared(const std::filesystem::path& file, Open mode) {
    SharedConnection* scope = sharedScope;
    if (!scope) return RegistryStore(file, mode);
    if (!scope->connection_ || scope->file_ != file) {
        // Able to write whatever the first request, so that a write after reads needs no second
        // connection; what a read-only request checks is checked all the same.
        RegistryStore store(file, mode, true);
        scope->connection_ = store.connection_;
        scope->file_ = file;
        scope->mode_ = mode;
        return store;
    }
    RegistryStore store(scope->connection_);
    if (mode != Open::ReadOnly && scope->mode_ == Open::ReadOnly) {
        store.setUp(file, mode);
        scope->mode_ = mode;
    }
    return store;
}

bool RegistryStore::sharedScopeHolds(const std::filesystem::path& file) {
    return sharedScope && sharedScope->connection_ && sharedScope->file_ == file;
}

// In a shared scope whose connection is open, the root was checked (and made) when it opened, and
// nothing below is opened by its path again: the root is not walked once more for each opening.
RegistryStore RegistryStore::openDefault() {
    const std::filesystem::path file = machine::registryFile();
    if (!sharedScopeHolds(file)) machine::ensureRoot();
    return openShared(file, Open::Create);
}

RegistryStore RegistryStore::openExisting(Open mode) {
    const std::filesystem::path file = machine::registryFile();
    if (!sharedScopeHolds(file)) machine::existingRoot();
    return openShared(file, mode == Open::Create ? Open::Existing : mode);
}

RegistryStore::~RegistryStore() = default;

RegistryStore::RegistryStore(RegistryStore&& other) noexcept
    : connection_(std::move(other.connection_)), db_(other.db_) {
    other.db_ = nullptr;
}

void RegistryStore::exec(const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        if (rc == SQLITE_BUSY) throw RegistryBusy("registry: " + msg);
        throw RegistryError("registry: " + msg);
    }
}

std::optional<int64_t> RegistryStore::findKey(Hive hive, const std::string& key) {
    Statement st(*connection_, "SELECT id FROM reg_key WHERE hive = ?1 AND folded_path = ?2");
    st.bind(1, int64_t(hive)).bind(2, fold(normalizeKeyPath(key)));
    if (st.step()) return st.integer(0);
    return std::nullopt;
}

int64_t RegistryStore::createKeyLocked(Hive hive, const std::string& key) {
    auto parts = splitPath(key);
    std::optional<int64_t> parent;
    int64_t id = 0;
    for (size_t n = 1; n <= parts.size(); ++n) {
        std::string path = joinPath(parts, n);
        if (auto found = findKey(hive, path)) {
            id = *found;
        } else {
            Statement ins(*connection_,
                          "INSERT INTO reg_key (hive, parent, name, folded_path) VALUES (?1, ?2, ?3, ?4)");
            ins.bind(1, int64_t(hive)).bind(3, parts[n - 1]).bind(4, fold(path));
            if (parent) ins.bind(2, *parent);
            ins.step();
            id = sqlite3_last_insert_rowid(db_);
        }
        parent = id;
    }
    return id;
}

bool RegistryStore::keyExists(Hive hive, const std::string& key) {
    return findKey(hive, key).has_value();
}

void RegistryStore::createKey(Hive hive, const std::string& key) {
    if (splitPath(key).empty()) throw RegistryError("registry: empty key name");
    if (key.find('\0') != std::string::npos)
        throw RegistryError("registry: a key name cannot hold a zero byte");
    Tx tx(*this);
    createKeyLocked(hive, key);
    tx.commit();
}

bool RegistryStore::deleteKey(Hive hive, const std::string& key) {
    Tx tx(*this);
    auto id = findKey(hive, key);
    if (id) Statement(*connection_, "DELETE FROM reg_key WHERE id = ?1").bind(1, *id).step();
    tx.commit();
    return id.has_value();
}

bool RegistryStore::valueExists(Hive hive, const std::string& key, const std::string& name) {
    return query(hive, key, name).has_value();
}

std::optional<Value> RegistryStore::query(Hive hive, const std::string& key, const std::string& name) {
    Statement st(*connection_,
                 "SELECT v.type, v.data FROM reg_value v JOIN reg_key k ON k.id = v.key_id "
                 "WHERE k.hive = ?1 AND k.folded_path = ?2 AND v.folded_name = ?3");
    st.bind(1, int64_t(hive)).bind(2, fold(normalizeKeyPath(key))).bind(3, fold(name));
    if (!st.step()) return std::nullopt;
    return Value{uint32_t(st.integer(0)), st.blob(1)};
}

bool RegistryStore::set(Hive hive, const std::string& key, const std::string& name, const Value& value) {
    if (name.find('\0') != std::string::npos)
        throw RegistryError("registry: a value name cannot hold a zero byte");
    // Outside a transaction an unchanged value needs no write, and so no wait for the write lock.
    if (connection_->txDepth == 0 && query(hive, key, name) == value) return true;
    Tx tx(*this);
    auto id = findKey(hive, key);
    if (!id) return false;
    // The first spelling of a name is kept; a later write in another case only changes the data.
    Statement st(
        *connection_,
        "INSERT INTO reg_value (key_id, name, folded_name, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT (key_id, folded_name) DO UPDATE SET type = excluded.type, data = excluded.data");
    st.bind(1, *id).bind(2, name).bind(3, fold(name)).bind(4, int64_t(value.type)).bindBlob(5, value.data);
    st.step();
    tx.commit();
    return true;
}

bool RegistryStore::deleteValue(Hive hive, const std::string& key, const std::string& name) {
    Tx tx(*this);
    auto id = findKey(hive, key);
    bool removed = false;
    if (id) {
        Statement(*connection_, "DELETE FROM reg_value WHERE key_id = ?1 AND folded_name = ?2")
            .bind(1, *id)
            .bind(2, fold(name))
            .step();
        removed = sqlite3_changes(db_) > 0;
    }
    tx.commit();
    return removed;
}

std::vector<std::string> RegistryStore::subkeys(Hive hive, const std::string& key) {
    std::vector<std::string> out;
    if (splitPath(key).empty()) {
        Statement st(*connection_,
                     "SELECT name FROM reg_key WHERE hive = ?1 AND parent IS NULL ORDER BY folded_path");
        st.bind(1, int64_t(hive));
        while (st.step()) out.push_back(st.text(0));
        return out;
    }
    auto id = findKey(hive, key);
    if (!id) return out;
    Statement st(*connection_, "SELECT name FROM reg_key WHERE parent = ?1 ORDER BY folded_path");
    st.bind(1, *id);
    while (st.step()) out.push_back(st.text(0));
    return out;
}

std::optional<std::string> RegistryStore::keySpelling(Hive hive, const std::string& key) {
    auto id = findKey(hive, key);
    if (!id) return std::nullopt;
    std::string path;
    for (std::optional<int64_t> at = id; at;) {
        Statement st(*connection_, "SELECT name, parent FROM reg_key WHERE id = ?1");
        st.bind(1, *at);
        if (!st.step()) break;
        path = path.empty() ? st.text(0) : st.text(0) + "\\" + path;
        at = st.isNull(1) ? std::nullopt : std::optional<int64_t>(st.integer(1));
    }
    return path;
}

std::vector<NamedValue> RegistryStore::values(Hive hive, const std::string& key) {
    std::vector<NamedValue> out;
    auto id = findKey(hive, key);
    if (!id) return out;
    Statement st(*connection_,
                 "SELECT name, type, data FROM reg_value WHERE key_id = ?1 ORDER BY folded_name");
    st.bind(1, *id);
    while (st.step()) out.push_back({st.text(0), Value{uint32_t(st.integer(1)), st.blob(2)}});
    return out;
}

void RegistryStore::setBusyTimeout(std::chrono::milliseconds timeout) {
    sqlite3_busy_timeout(db_, int(timeout.count()));
}

void RegistryStore::transaction(const std::function<void()>& body) {
    Tx tx(*this);
    body();
    tx.commit();
}

}  // namespace kv::registry
