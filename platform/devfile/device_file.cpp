/*
 * Provides CreateFileA, DeviceIoControl and CloseHandle for the driver's device path on top of a
 * replaceable DeviceBackend. CreateFileA accepts only that path, compared case-insensitively, with
 * OPEN_EXISTING. It asks the installed backend, or the host-socket one by default, for a
 * connection and files it under a new handle in a process-wide table guarded by a mutex.
 * DeviceIoControl and CloseHandle look handles up in that table. Why an open failed and the status
 * of the last control request are kept per thread.
 */
#include "platform/devfile/device_file.h"

#include <strings.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/devfile/socket_backend.h"

namespace kv::win32 {

namespace {

// thread_local, so one thread's failed open never changes the reason another thread reads.
thread_local OpenError lastOpen = OpenError::None;

// The platform's own back end: the driver host's socket. No host serving the machine root means
// no driver: the open fails (where systemd runs, its socket unit starts the host on this connect).
class HostBackend : public DeviceBackend {
public:
    std::unique_ptr<DeviceConnection> open() override {
        std::unique_ptr<DeviceConnection> c;
        // stranger is meaningful only for the Stranger result, where it is passed on to
        // reportStranger.
        uid_t stranger = 0;
        switch (devfile::connectToHost(devfile::hostSocketAddress(), c, &stranger)) {
            case devfile::ConnectResult::Opened:
                return c;
            case devfile::ConnectResult::NoHost:
                lastOpen = OpenError::NoDriverHost;
                break;
            case devfile::ConnectResult::Refused:
                lastOpen = OpenError::Refused;
                break;
            case devfile::ConnectResult::NoAnswer:
                lastOpen = OpenError::NoAnswer;
                break;
            case devfile::ConnectResult::Stranger:
                lastOpen = OpenError::NotOurHost;
                devfile::reportStranger(stranger);
                break;
        }
        // Every result other than Opened reaches this line with lastOpen already set.
        return nullptr;
    }
};

struct Handles {
    std::mutex lock;
    DeviceBackend* backend = nullptr;
    // Connections are held as shared_ptr, so a request in flight keeps its connection alive even
    // if CloseHandle removes it from the map meanwhile.
    std::map<HANDLE, std::shared_ptr<DeviceConnection>> open;
    // Handles count up from 0x100 and are not reused, so none equals 0 or INVALID_HANDLE_VALUE.
    HANDLE next = 0x100;
};

thread_local DWORD lastStatus = 0;

Handles& handles() {
    // The table is allocated once and never deleted, so it stays usable by calls made during
    // static destruction.
    static Handles* h = new Handles;
    return *h;
}

DeviceBackend& defaultBackend() {
    static HostBackend backend;
    return backend;
}

}  // namespace

DeviceBackend* setDeviceBackend(DeviceBackend* backend) {
    std::lock_guard g(handles().lock);
    return std::exchange(handles().backend, backend);
}

HANDLE CreateFileA(const char* path, DWORD, DWORD, void*, DWORD creationDisposition, DWORD, HANDLE) {
    lastOpen = OpenError::None;
    if (!path || strcasecmp(path, kDriverDevicePath) != 0 || creationDisposition != OPEN_EXISTING)
        return lastOpen = OpenError::NotTheDriver, INVALID_HANDLE_VALUE;
    DeviceBackend* backend;
    {
        std::lock_guard g(handles().lock);
        // Only the choice of backend is made under the lock; open() runs outside it, so a slow
        // connect does not block other handles.
        backend = handles().backend ? handles().backend : &defaultBackend();
    }
    std::shared_ptr<DeviceConnection> connection = backend->open();
    if (!connection) {
        // A backend that returns null without giving a reason is reported as Refused.
        if (lastOpen == OpenError::None) lastOpen = OpenError::Refused;
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard g(handles().lock);
    HANDLE h = handles().next++;
    handles().open[h] = std::move(connection);
    return h;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned, void*) {
    std::shared_ptr<DeviceConnection> connection;
    {
        std::lock_guard g(handles().lock);
        auto it = handles().open.find(device);
        if (it == handles().open.end()) return lastStatus = 6, 0;  // ERROR_INVALID_HANDLE
        // The shared_ptr is copied and the lock released before the request, so other handles are
        // served while this one waits.
        connection = it->second;
    }
    // The driver never fills the returned-byte count.
    if (bytesReturned) *bytesReturned = 0;
    // A null buffer is passed with size 0, so the backend never writes through it.
    uint32_t status = connection->request(code, static_cast<const uint8_t*>(in), in ? inSize : 0,
                                          static_cast<uint8_t*>(out), out ? outSize : 0);
    lastStatus = status;
    return status == 0;
}

DWORD lastDeviceStatus() {
    return lastStatus;
}

OpenError lastOpenError() {
    return lastOpen;
}

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<DeviceConnection> connection;
    {
        std::lock_guard g(handles().lock);
        auto it = handles().open.find(handle);
        // An unknown handle returns 0 without touching lastStatus.
        if (it == handles().open.end()) return 0;
        // The connection is moved out before the erase, so it is destroyed on return, after the
        // lock is released.
        connection = std::move(it->second);
        handles().open.erase(it);
    }
    return 1;  // the connection closes when its last user lets go
}

}  // namespace kv::win32
