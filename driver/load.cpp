#include "driver/load.h"

#include <cstring>

#include "common/chips.h"
#include "common/value_names.h"
#include "driver/decoder.h"
#include "driver/kv_driver.h"
#include "driver/registry.h"
#include "driver/state.h"
#include "driver/uart.h"

namespace kv::driver {
namespace {

constexpr uint16_t kPdrFlagsClear = 0x0008;
constexpr uint16_t kPdrFlagsSet = 0x0004;

void put16(uint8_t* record, uint32_t offset, uint16_t value) {
    std::memcpy(record + offset, &value, 2);
}
void put32(uint8_t* record, uint32_t offset, uint32_t value) {
    std::memcpy(record + offset, &value, 4);
}

// A registry byte pair, most significant byte first, from the scratch buffer.
uint16_t scratchPair() {
    return uint16_t(state().regData[0] << 8 | state().regData[1]);
}
uint8_t scratchLow() {
    return state().regData[1];
}

void readConfiguration() {
    DriverState& s = state();
    // One buffer for all reads, not cleared in between: a missing value takes the bytes of the
    // value read before it.
    regReadIntoScratch(reg::kPort);
    s.port = scratchPair();
    regReadIntoScratch(reg::kIrq);
    s.irq = scratchPair();
    regReadIntoScratch(reg::kSwap);
    s.swap = scratchLow();
    regReadIntoScratch(reg::kX1);
    s.calX1 = scratchLow();
    regReadIntoScratch(reg::kX2);
    s.calX2 = scratchLow();
    regReadIntoScratch(reg::kY1);
    s.calY1 = scratchLow();
    regReadIntoScratch(reg::kY2);
    s.calY2 = scratchLow();
    regReadIntoScratch(reg::kOsVersion);
    s.osVersion = scratchLow();
}

void registerWithMouseDevice() {
    DriverState& s = state();
    uint8_t* record = s.deviceRecord;
    put32(record, kPdrIrqHandle, s.irqHandle);
    put32(record, kPdrStopRoutine, kStopRoutineToken);
    put16(record, kPdrPortPlus4, uint16_t(s.port + 4));  // the high word is left as it is
    record[kPdrIrq] = uint8_t(s.irq);
    record[kPdrPortLow] = uint8_t(s.port);
    platform().VMD_Set_Mouse_Data(uint8_t(s.irq), kMouseTypeSerial, 0, uint8_t(s.port), 2, record);
    s.sysVM = s.focusVM = platform().Get_Sys_VM_Handle();
}

}  // namespace

bool loadDriver(uint8_t* deviceRecord) {
    DriverState& s = state();
    s.deviceRecord = deviceRecord;
    if (deviceRecord) {
        uint16_t flags;
        std::memcpy(&flags, deviceRecord + kPdrFlags, 2);
        put16(deviceRecord, kPdrFlags, uint16_t((flags & ~kPdrFlagsClear) | kPdrFlagsSet));

        regOpen();
        readConfiguration();
        regWriteText(reg::kVxdInit, reg::kInitFail);
        regWriteText(reg::kVxdVersion, kDriverVersion);
        regWriteText(reg::kSupportChip, kSupportedChip);
        regClose();

        if (s.irq == 0 && s.port == 0) return false;
        setModemControl();
        if (virtualiseIrq()) registerWithMouseDevice();
        // A resident module loaded again keeps its hook: hooking on top of it would make the
        // hook call itself.
        if (platform().VMD_Get_Version() == kVmdVersionHooked && !s.mouseApiHooked) {
            s.prevMouseApi = platform().Hook_Device_PM_API(kVmdDeviceId, &mouseApiHook);
            s.mouseApiHooked = 1;
        }
    }
    if (s.baudDivisor != 0) {
        setLine(s.baudDivisor);
        receiveInterruptOn();
    }
    return true;
}

namespace {

// Puts the virtual mouse device's previous procedure back, once.
void removeMouseApiHook() {
    DriverState& s = state();
    if (!s.mouseApiHooked) return;
    platform().Hook_Device_PM_API(kVmdDeviceId, s.prevMouseApi);
    s.mouseApiHooked = 0;
    s.prevMouseApi = nullptr;
}

}  // namespace

void unloadDriver() {
    // The stop routine is called only for a driver that registered with the virtual mouse
    // device; without it (no IRQ) the hook would outlive the module.
    removeMouseApiHook();
    // An instance loaded for a device-file open, or one whose IRQ could not be taken, owns no
    // IRQ: there is no handle to give back.
    if (state().irqHandle == 0) return;
    platform().VPICD_Physically_Mask(state().irqHandle);
    platform().VPICD_Force_Default_Behavior(state().irqHandle);
}

uint32_t KV_Stop() {
    removeMouseApiHook();
    receiveInterruptOff();
    return 0;
}

}  // namespace kv::driver
