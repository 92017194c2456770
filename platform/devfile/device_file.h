#pragma once
// The Win32 device-file calls a program uses to reach the KV driver ("\\.\KV.VXD").
// The real back end talks to the driver host's socket (run/KV.VXD in the machine root); when no
// driver host serves the root there is no driver and the open fails. Tests may install their own
// back end.
#include <cstdint>
#include <memory>

#include "common/control_codes.h"

namespace kv::win32 {

using HANDLE = intptr_t;
using DWORD = uint32_t;
using BOOL = int;
inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;

using kv::kDriverDevicePath;

HANDLE CreateFileA(const char* path, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flags, HANDLE templateFile);
// Sends one control request; returns non-zero when the driver answered with status 0.
BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* bytesReturned, void* overlapped);
BOOL CloseHandle(HANDLE handle);
// Why this thread's last CreateFileA failed.
// NoAnswer: a driver host listens but did not answer the open within a few seconds.
// NotOurHost: what listens at the device file runs as another user; it is not believed, and the
// open has said so on standard error in one line.
enum class OpenError { None, NotTheDriver, NoDriverHost, Refused, NoAnswer, NotOurHost };
OpenError lastOpenError();
// The driver's status of this thread's last DeviceIoControl (0 = handled), for tools that show it.
DWORD lastDeviceStatus();

// One open device handle, as a back end provides it.
class DeviceConnection {
public:
    virtual ~DeviceConnection() = default;
    // Returns the driver's status (0 = handled); fills out with up to outSize bytes.
    virtual uint32_t request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                             uint32_t outSize) = 0;
};

class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<DeviceConnection> open() = 0;
};

// Replaces the back end (for tests); null restores the real one. Returns the previous one.
DeviceBackend* setDeviceBackend(DeviceBackend* backend);

}  // namespace kv::win32
