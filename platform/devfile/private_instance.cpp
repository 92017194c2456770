/*
 * Keeps one driver host in the process that every handle from openPrivateInstance shares, and
 * counts those handles: the first open loads the driver and the last close unloads it. Every call
 * on the instance runs under its mutex, which is taken by openPrivateInstance, by each
 * connection's request and by each connection's destructor. A connection holds no state of its own
 * and reaches the instance through instance().
 */
#include "platform/devfile/private_instance.h"

#include <mutex>

#include "common/control_codes.h"
#include "platform/host/driver_host.h"

namespace kv::devfile {

namespace {

class PrivateInstance {
public:
    PrivateInstance() : platform_(host::HostOptions{driver::kVmdVersionHooked, false}, log_, nullptr), host_(platform_) {}

    // Both under the instance lock.
    bool open() {
        // Only the first handle loads the driver. If DIOC_OPEN then fails, the next lines unload
        // it again, so a failed first open leaves nothing loaded.
        if (handles_ == 0 && !host_.load(false)) return false;
        if (host_.request(DIOC_OPEN, nullptr, 0, nullptr, 0) != 0) {
            if (handles_ == 0) host_.unload();
            return false;
        }
        ++handles_;
        return true;
    }
    void close() {
        host_.request(DIOC_CLOSEHANDLE, nullptr, 0, nullptr, 0);
        // A PrivateConnection exists only after open() succeeded, so each destructor undoes
        // exactly one increment.
        if (--handles_ == 0) host_.unload();
    }
    uint32_t request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) {
        return host_.request(code, in, inSize, out, outSize);
    }

    std::mutex lock;

private:
    host::JsonLog log_;
    host::HostPlatform platform_;
    host::DriverHost host_;
    int handles_ = 0;
};

PrivateInstance& instance() {
    static PrivateInstance* i = new PrivateInstance;  // lives as long as the process
    return *i;
}

class PrivateConnection : public win32::DeviceConnection {
public:
    ~PrivateConnection() override {
        std::lock_guard g(instance().lock);
        instance().close();
    }
    uint32_t request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize) override {
        std::lock_guard g(instance().lock);
        return instance().request(code, in, inSize, out, outSize);
    }
};

}  // namespace

std::unique_ptr<win32::DeviceConnection> openPrivateInstance() {
    std::lock_guard g(instance().lock);
    if (!instance().open()) return nullptr;
    return std::make_unique<PrivateConnection>();
}

}  // namespace kv::devfile
