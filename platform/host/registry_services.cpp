/*
 * Answers the driver's registry calls from a RegistryStore that is opened on first use and tried
 * again after a failure. Open handles map to normalized key paths in open_. Reads look through the
 * kept writes, newest first, before they ask the store. A write that meets another program's write
 * lock is queued in pending_ behind any earlier kept writes. flush() and finish() drain that queue
 * from the front. A write that cannot be stored goes through giveUp, which records its sequence
 * number for failedBetween and calls onFailed.
 */
#include "platform/host/registry_services.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "driver/platform_services.h"

namespace kv::host {

using namespace kv::driver;
using registry::Hive;

namespace {
constexpr int32_t ERROR_INVALID_HANDLE = 6;
constexpr int32_t ERROR_CANTOPEN = 1011;
// Only the latest 64 given-up sequence numbers are kept, so failedBetween cannot see failures
// older than those.
constexpr size_t kFailuresKept = 64;
constexpr const char* kNoKey = "the key does not exist";
// Readers of the store never wait for a writer; they may meet another connection's short
// housekeeping (opening the write-ahead log, say), which this covers.
constexpr std::chrono::milliseconds kReadWait{100};

// The text of the exception being handled.
std::string currentError() {
    // Rethrows the exception in flight, so this may only be called inside a catch block.
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Key and value names compare without regard to ASCII case.
bool sameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}
}  // namespace

// A failed open leaves store_ null with the reason in storeError_, so the next call tries to open
// it again.
registry::RegistryStore* RegistryServices::store() {
    if (!store_) {
        try {
            store_ = std::make_unique<registry::RegistryStore>(registry::RegistryStore::openExisting());
        } catch (const std::exception&) {
            storeError_ = currentError();
            return nullptr;
        }
    }
    return store_.get();
}

// HKEY_LOCAL_MACHINE is the empty root path; any other handle must have come from openKey and not
// yet been closed.
const std::string* RegistryServices::keyPath(uint32_t key) const {
    if (key == HKEY_LOCAL_MACHINE) {
        static const std::string root;
        return &root;
    }
    auto it = open_.find(key);
    return it == open_.end() ? nullptr : &it->second;
}

int32_t RegistryServices::openKey(uint32_t key, const char* subKey, uint32_t* result) {
    const std::string* base = keyPath(key);
    if (!base || !result) return ERROR_INVALID_HANDLE;
    // A null subKey opens the base again under a new handle; the normalizing step decides how the
    // joined path "BASE\SUB" is cleaned.
    std::string path = registry::normalizeKeyPath(*base + "\\" + (subKey ? subKey : ""));
    try {
        auto* s = store();
        if (!s) return ERROR_FILE_NOT_FOUND;
        storeError_.clear();
        if (!s->keyExists(Hive::LocalMachine, path)) return ERROR_FILE_NOT_FOUND;
    } catch (const std::exception&) {
        storeError_ = currentError();
        return ERROR_CANTOPEN;
    }
    *result = nextHandle_++;
    open_[*result] = path;
    return ERROR_SUCCESS;
}

int32_t RegistryServices::queryValue(uint32_t key, const char* name, uint32_t* type, uint8_t* data,
                                     uint32_t* size) {
    const std::string* path = keyPath(key);
    if (!path || !size) return ERROR_INVALID_HANDLE;
    try {
        // A kept write is what the value is now.
        std::optional<registry::Value> v;
        // Searches from the newest kept write backwards and stops at the first match, so the last
        // kept write of a value wins.
        for (auto it = pending_.rbegin(); it != pending_.rend() && !v; ++it)
            if (sameName(it->path, *path) && sameName(it->name, name ? name : "")) v = it->value;
        auto* s = store();
        // The store is asked only when no kept write matched; an unopenable store means the value
        // is not found.
        if (!v && s) v = s->query(Hive::LocalMachine, *path, name ? name : "");
        if (!v) return ERROR_FILE_NOT_FOUND;
        // *size is the buffer's capacity going in: a 12-byte value with *size 8 returns
        // ERROR_MORE_DATA and leaves *size and the buffer untouched.
        if (v->data.size() > *size || (!data && *size)) return ERROR_MORE_DATA;
        if (data) std::copy(v->data.begin(), v->data.end(), data);
        if (type) *type = v->type;
        *size = uint32_t(v->data.size());
        return ERROR_SUCCESS;
    } catch (const std::exception&) {
        storeError_ = currentError();
        return ERROR_CANTOPEN;
    }
}

int32_t RegistryServices::setValue(uint32_t key, const char* name, uint32_t type, const uint8_t* data,
                                   uint32_t size) {
    const std::string* path = keyPath(key);
    if (!path || (!data && size)) return ERROR_INVALID_HANDLE;
    // The write is numbered and its bytes copied before any attempt, so even a write given up at
    // once has a sequence number.
    PendingWrite write{++lastSeq_, *path, name ? name : "",
                       registry::Value{type, std::vector<uint8_t>(data, data + size)}};
    // A queue that is not empty takes the new write without trying the store, which keeps writes
    // in the order asked for; onDeferred is not called again.
    if (!pending_.empty()) {  // behind the writes already kept
        pending_.push_back(std::move(write));
        return ERROR_SUCCESS;
    }
    std::string reason;
    const Outcome outcome = attempt(write, reason);
    if (outcome == Outcome::Stored) return ERROR_SUCCESS;
    if (outcome == Outcome::Busy) {
        pending_.push_back(std::move(write));
        if (onDeferred) onDeferred();
        return ERROR_SUCCESS;
    }
    giveUp(write, reason);
    // A missing key is ERROR_FILE_NOT_FOUND; any other refusal or store error is ERROR_CANTOPEN.
    // Either way onFailed has already been told.
    return outcome == Outcome::NoKey ? ERROR_FILE_NOT_FOUND : ERROR_CANTOPEN;
}

RegistryServices::Outcome RegistryServices::attempt(const PendingWrite& write, std::string& reason,
                                                    std::chrono::milliseconds wait) {
    try {
        auto* s = store();
        if (!s) {
            reason = storeError_;
            return Outcome::Failed;
        }
        // The lock wait applies only to this write; afterwards the store goes back to the short
        // wait used for reads.
        s->setBusyTimeout(wait);
        const bool stored = s->set(Hive::LocalMachine, write.path, write.name, write.value);
        s->setBusyTimeout(kReadWait);
        // set returning false means the key does not exist.
        if (stored) return Outcome::Stored;
        reason = kNoKey;
        return Outcome::NoKey;
    } catch (const registry::RegistryBusy&) {
        // Busy can only come from set, so store_ is open here.
        store_->setBusyTimeout(kReadWait);
        return Outcome::Busy;
    } catch (const std::exception&) {
        if (store_) store_->setBusyTimeout(kReadWait);
        reason = currentError();
    }
    return Outcome::Failed;
}

void RegistryServices::giveUp(const PendingWrite& write, const std::string& reason) {
    failed_.push_back(write.seq);
    // The oldest number is dropped first, keeping failed_ at 64 entries.
    if (failed_.size() > kFailuresKept) failed_.erase(failed_.begin());
    if (onFailed) onFailed(write.name, reason);
}

bool RegistryServices::flush() {
    while (!pending_.empty()) {
        std::string reason;
        // Tries with no wait and stops at the first busy write, which stays at the front; refused
        // writes are given up and the loop goes on to the next.
        Outcome outcome = attempt(pending_.front(), reason);
        if (outcome == Outcome::Busy) return false;
        if (outcome != Outcome::Stored) giveUp(pending_.front(), reason);
        pending_.pop_front();
    }
    return true;
}

void RegistryServices::finish(std::chrono::milliseconds wait) {
    while (!pending_.empty()) {
        std::string reason;
        Outcome outcome = attempt(pending_.front(), reason, wait);
        // Only the first busy write waits; every later attempt waits 0 ms, so shutdown waits at
        // most one `wait` for the lock.
        if (outcome == Outcome::Busy) wait = std::chrono::milliseconds(0);  // waited once, in vain
        if (outcome != Outcome::Stored)
            giveUp(pending_.front(),
                   outcome == Outcome::Busy ? "the registry stayed locked by another writer" : reason);
        pending_.pop_front();
    }
}

// Matches sequence numbers in (after, upTo]: after 4, upTo 7 matches 5, 6 or 7.
bool RegistryServices::failedBetween(uint64_t after, uint64_t upTo) const {
    return std::any_of(failed_.begin(), failed_.end(),
                       [&](uint64_t seq) { return seq > after && seq <= upTo; });
}

// HKEY_LOCAL_MACHINE is never in open_, so closing it returns ERROR_INVALID_HANDLE.
int32_t RegistryServices::closeKey(uint32_t key) {
    return open_.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace kv::host
