/*
 * Runs the driver's entry points through KV_Control against the installed HostPlatform. After each
 * one it drains the platform's priority events, so their effects land before the host returns.
 * initComplete, request and unload each check loaded_ and return early when it is clear; request
 * then gives kStatusNotSupported. A failed load and every unload both release the platform's
 * hardware and uninstall it, so each load starts with no open lines.
 */
#include "platform/host/driver_host.h"

#include <algorithm>

#include "driver/kv_driver.h"

namespace kv::host {

using namespace kv::driver;

DriverHost::~DriverHost() {
    if (loaded_) unload();
}

bool DriverHost::load(bool withRecord) {
    if (loaded_) unload();
    KV_ModuleLoaded();
    KV_InstallPlatform(&platform_);
    uint8_t* record = platform_.pointerRecord();
    // Zeroed before each load so that a stop routine left in the record by an earlier load is not
    // taken for this one's.
    std::fill(record, record + kPointerRecordSize, uint8_t(0));
    ControlParams params;
    params.deviceRecord = withRecord ? record : nullptr;
    uint32_t rc = KV_Control(Sys_Dynamic_Device_Init, params);
    // Events run even when the init fails, before the hardware is given back.
    platform_.runPendingEvents();
    if (rc != 0) {
        platform_.releaseHardware();
        KV_InstallPlatform(nullptr);
        return false;
    }
    loaded_ = true;
    withRecord_ = withRecord;
    if (withRecord) {
        platform_.registerPointerDriver();
        platform_.runPendingEvents();
    }
    return true;
}

void DriverHost::initComplete() {
    if (!loaded_) return;
    KV_Control(Init_Complete, ControlParams{});
    platform_.runPendingEvents();
    platform_.reportInitialisation();
    platform_.serviceInterrupts();
}

void DriverHost::unload() {
    if (!loaded_) return;
    uint8_t* record = platform_.pointerRecord();
    // The stop routine's four bytes are read little-endian: 78 56 34 12 gives 0x12345678. KV_Stop
    // is called only when that equals kStopRoutineToken and the load had a record.
    uint32_t stop = uint32_t(record[kPdrStopRoutine]) | uint32_t(record[kPdrStopRoutine + 1]) << 8 |
                    uint32_t(record[kPdrStopRoutine + 2]) << 16 | uint32_t(record[kPdrStopRoutine + 3]) << 24;
    if (withRecord_ && stop == kStopRoutineToken) KV_Stop();
    KV_Control(Sys_Dynamic_Device_Exit, ControlParams{});
    platform_.discardPendingEvents();
    platform_.releaseHardware();
    KV_InstallPlatform(nullptr);
    loaded_ = false;
}

uint32_t DriverHost::request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                             uint32_t outSize) {
    if (!loaded_) return kStatusNotSupported;
    DIOCParams dioc;
    dioc.VMHandle = HostPlatform::kSysVm;
    dioc.dwIoControlCode = code;
    dioc.lpvInBuffer = inSize ? in : nullptr;
    dioc.cbInBuffer = inSize;
    dioc.lpvOutBuffer = outSize ? out : nullptr;
    dioc.cbOutBuffer = outSize;
    ControlParams params;
    params.dioc = &dioc;
    uint32_t status = KV_Control(W32_DEVICEIOCONTROL, params);
    platform_.runPendingEvents();
    platform_.reportInitialisation();
    // Bytes that came in while the request ran are serviced now, as their interrupts would be.
    platform_.serviceInterrupts();
    return status;
}

}  // namespace kv::host
