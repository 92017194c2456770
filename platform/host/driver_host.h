#pragma once
// Loads, drives and unloads the KV driver the way the platform does: the virtual mouse device's
// load with a pointer-device record at system start (or a load for a device-file open without
// one), Init_Complete, control requests, the stop call and Sys_Dynamic_Device_Exit. After every
// entry point the priority events it scheduled run, as they would once the driver returns.
#include <cstdint>

#include "platform/host/host_platform.h"

namespace kv::host {

class DriverHost {
public:
    explicit DriverHost(HostPlatform& platform) : platform_(platform) {}
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // A fresh module image, then Sys_Dynamic_Device_Init. withRecord: loaded by the virtual mouse
    // device, which then lets the pointer driver register. False when the load fails.
    bool load(bool withRecord);
    // The platform's Init_Complete (controller initialisation).
    void initComplete();
    // The virtual mouse device's stop call (when it loaded the driver), Sys_Dynamic_Device_Exit.
    void unload();
    bool loaded() const { return loaded_; }

    // One DeviceIoControl request; returns the driver's status.
    uint32_t request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);
    // The interrupt service for the bytes waiting on the serial line.
    void serviceInterrupts() { platform_.serviceInterrupts(); }

private:
    HostPlatform& platform_;
    bool loaded_ = false;
    bool withRecord_ = false;
};

}  // namespace kv::host
