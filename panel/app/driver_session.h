#pragma once
// One open-request-close sequence on the driver's device file, as every handler uses it. The
// handle is closed when the session ends, also when an error ends the handler early.
#include <cstdint>

#include "platform/devfile/device_file.h"

namespace kv::panel {

class DriverSession {
public:
    // No access rights, no sharing, open-existing, delete-on-close.
    DriverSession()
        : handle_(win32::CreateFileA(win32::kDriverDevicePath, 0, 0, nullptr, win32::OPEN_EXISTING,
                                     win32::FILE_FLAG_DELETE_ON_CLOSE, 0)) {}
    ~DriverSession() { close(); }
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    bool isOpen() const { return handle_ != win32::INVALID_HANDLE_VALUE; }
    // A request with an input record and no output; the result is not examined.
    void send(uint32_t code, const void* in, uint32_t inSize) {
        if (isOpen()) win32::DeviceIoControl(handle_, code, in, inSize, nullptr, 0, nullptr, nullptr);
    }
    void close() {
        if (isOpen()) win32::CloseHandle(handle_);
        handle_ = win32::INVALID_HANDLE_VALUE;
    }

private:
    win32::HANDLE handle_;
};

}  // namespace kv::panel
