// Device-file calls over the installed back end, linked only while the real client is not built.
#include <map>
#include <memory>

#include "platform/devfile/device_file.h"

namespace kv::win32 {

namespace {
// A handle is a key into handles, numbered from 100; each successful CreateFileA takes the next
// number and owns its connection until CloseHandle erases it, which destroys the connection.
DeviceBackend* backend = nullptr;
std::map<HANDLE, std::unique_ptr<DeviceConnection>> handles;
HANDLE nextHandle = 100;
}  // namespace

DeviceBackend* setDeviceBackend(DeviceBackend* b) {
    DeviceBackend* previous = backend;
    backend = b;
    return previous;
}

HANDLE CreateFileA(const char*, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
    // No back end and a refused open both give INVALID_HANDLE_VALUE.
    if (!backend) return INVALID_HANDLE_VALUE;
    auto connection = backend->open();
    if (!connection) return INVALID_HANDLE_VALUE;
    handles[nextHandle] = std::move(connection);
    return nextHandle++;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD*,
                     void*) {
    auto it = handles.find(device);
    // An unknown or already closed handle fails without a request.
    if (it == handles.end()) return 0;
    // A request status of 0 is success; any other status turns into a failed call.
    return it->second->request(code, static_cast<const uint8_t*>(in), inSize, static_cast<uint8_t*>(out),
                               outSize) == 0;
}

BOOL CloseHandle(HANDLE handle) { return handles.erase(handle) ? 1 : 0; }

}  // namespace kv::win32
