// Module identity, the state record and the control dispatch.
#include "driver/state.h"

#include <cstring>

#include "driver/control.h"
#include "driver/controller.h"
#include "driver/decoder.h"
#include "driver/kv_driver.h"
#include "driver/load.h"

namespace kv::driver {

// Zero-initialised here, and reset to the same zero record by KV_ModuleLoaded on each load, so no
// settings or counters carry over from an earlier load.
DriverState driverState{};
// platform() dereferences this without a check, so KV_InstallPlatform must run before any code
// that reaches the platform.
PlatformServices* platformServices = nullptr;

const DeviceDescriptorBlock KV_DDB = {
    .DDB_Next = 0,
    .DDB_SDK_Version = 0x0400,
    .DDB_Req_Device_Number = kUndefinedDeviceId,
    .DDB_Dev_Major_Version = 1,
    .DDB_Dev_Minor_Version = 0,
    .DDB_Flags = 0,
    .DDB_Name = {'K', 'V', ' ', ' ', ' ', ' ', ' ', ' '},
    .DDB_Init_Order = 0x80000000u,
    .DDB_Control_Proc = &KV_Control,
    .DDB_V86_API_Proc = 0,
    .DDB_PM_API_Proc = 0,
    .DDB_V86_API_CSIP = 0,
    .DDB_PM_API_CSIP = 0,
    .DDB_Reference_Data = 0,
    .DDB_Service_Table_Ptr = 0,
    .DDB_Service_Table_Size = 0,
};

void KV_InstallPlatform(PlatformServices* services) {
    platformServices = services;
}

void KV_ModuleLoaded() {
    driverState = DriverState{};
}

// Returns 0 for every message except two cases: a failed device init gives 1, and a control
// request without a parameter record gives kStatusNotSupported.
uint32_t KV_Control(uint32_t message, const ControlParams& params) {
    switch (message) {
        case Init_Complete:
            initializeController();
            return 0;
        case Set_Device_Focus:
            setDeviceFocus(params.deviceId, params.vmHandle);
            return 0;
        case Sys_Dynamic_Device_Init:
            return loadDriver(params.deviceRecord) ? 0 : 1;
        case Sys_Dynamic_Device_Exit:
            unloadDriver();
            return 0;
        case W32_DEVICEIOCONTROL:
            return params.dioc ? handleControlRequest(*params.dioc) : kStatusNotSupported;
        default:
            return 0;
    }
}

}  // namespace kv::driver
