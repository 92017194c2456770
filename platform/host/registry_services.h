#pragma once
// The registry calls of the driver (_RegOpenKey, _RegQueryValueEx, _RegSetValueEx, _RegCloseKey)
// on the machine root's registry. Only HKEY_LOCAL_MACHINE and keys below it are reachable.
//
// The driver runs on the host's only thread, so it never waits for the store: a write that finds
// another program holding the store's write lock is kept, in order with the writes after it, and
// made by flush() once the store is free. Reads see the kept writes. The driver is told that such
// a write succeeded; a write that finally fails is reported through onFailed.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"

namespace kv::host {

class RegistryServices {
public:
    int32_t openKey(uint32_t key, const char* subKey, uint32_t* result);
    int32_t queryValue(uint32_t key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size);
    int32_t setValue(uint32_t key, const char* name, uint32_t type, const uint8_t* data, uint32_t size);
    int32_t closeKey(uint32_t key);

    // A write was kept because the store is locked: the owner calls flush() later.
    std::function<void()> onDeferred;
    // A write was given up: the store refused it, or stayed locked to the end.
    std::function<void(const std::string& name, const std::string& reason)> onFailed;

    // Makes the kept writes, in order, as far as the store lets it without waiting; true when none
    // is left.
    bool flush();
    // The last chance for the kept writes (at shutdown): each may wait up to wait for the lock;
    // what still cannot be written is given up.
    void finish(std::chrono::milliseconds wait);
    size_t pendingWrites() const { return pending_.size(); }
    // Writes are numbered in the order asked for; these say how far they have got.
    uint64_t lastWrite() const { return lastSeq_; }
    bool settled(uint64_t seq) const { return pending_.empty() || pending_.front().seq > seq; }
    bool failedBetween(uint64_t after, uint64_t upTo) const;
    // Why the store could not be opened or read ("" when it could).
    const std::string& storeError() const { return storeError_; }

private:
    struct PendingWrite {
        uint64_t seq;
        std::string path, name;
        registry::Value value;
    };
    enum class Outcome { Stored, Busy, NoKey, Failed };

    registry::RegistryStore* store();
    const std::string* keyPath(uint32_t key) const;
    Outcome attempt(const PendingWrite& write, std::string& reason,
                    std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    void giveUp(const PendingWrite& write, const std::string& reason);

    std::unique_ptr<registry::RegistryStore> store_;
    std::map<uint32_t, std::string> open_;
    uint32_t nextHandle_ = 0x100;
    std::deque<PendingWrite> pending_;
    uint64_t lastSeq_ = 0;
    std::vector<uint64_t> failed_;  // the latest writes given up, oldest first
    std::string storeError_;
};

}  // namespace kv::host
