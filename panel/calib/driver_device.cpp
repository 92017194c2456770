/*
 * Wraps one handle to the driver's device file. open gives null when CreateFileA fails, request
 * forwards a single synchronous DeviceIoControl, and the destructor closes the handle, so the
 * scope of each action bounds its opening.
 */
#include "panel/calib/driver_device.h"

namespace kv::panel {

std::unique_ptr<DriverDevice> DriverDevice::open() {
    win32::HANDLE h = win32::CreateFileA(win32::kDriverDevicePath, 0, 0, nullptr, win32::OPEN_EXISTING,
                                         win32::FILE_FLAG_DELETE_ON_CLOSE, 0);
    if (h == win32::INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<DriverDevice>(new DriverDevice(h));
}

DriverDevice::~DriverDevice() {
    win32::CloseHandle(handle_);
}

bool DriverDevice::request(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize) {
    return win32::DeviceIoControl(handle_, code, in, inSize, out, outSize, nullptr, nullptr) != 0;
}

}  // namespace kv::panel
