#pragma once
// One opening of the KV driver's device file: opened for an action, closed when the object goes.
#include <cstdint>
#include <memory>

#include "platform/devfile/device_file.h"

namespace kv::panel {

class DriverDevice {
public:
    // Null when the driver is not available.
    static std::unique_ptr<DriverDevice> open();
    ~DriverDevice();
    DriverDevice(const DriverDevice&) = delete;
    DriverDevice& operator=(const DriverDevice&) = delete;

    // Sends one control request; true when the driver reported success.
    bool request(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize);

private:
    explicit DriverDevice(win32::HANDLE handle) : handle_(handle) {}
    win32::HANDLE handle_;
};

}  // namespace kv::panel
