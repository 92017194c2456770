#pragma once
// The KV driver's entry points: what the platform calls.
//
// Every entry point runs on the platform's one driver thread (interrupt service, priority VM
// events, control requests and control messages one at a time). Install the platform services
// before calling anything else.
#include <cstdint>

#include "driver/platform_services.h"

namespace kv::driver {

// ---- Module identity ----
inline constexpr const char* kModuleName = "KV";
inline constexpr const char* kModuleDescription = "Korvalen Device (Version 2.5)";

struct ControlParams;
// The control procedure: returns 0 for success (carry clear), non-zero for failure (carry set).
// For W32_DEVICEIOCONTROL the value is the request's status.
using ControlProc = uint32_t (*)(uint32_t message, const ControlParams& params);

// The device descriptor block, exported as ordinal 1 under the name KV_DDB.
struct DeviceDescriptorBlock {
    uint32_t DDB_Next;
    uint16_t DDB_SDK_Version;        // 0x0400
    uint16_t DDB_Req_Device_Number;  // 0: no services of its own
    uint8_t DDB_Dev_Major_Version;   // 1
    uint8_t DDB_Dev_Minor_Version;   // 0
    uint16_t DDB_Flags;              // 0
    char DDB_Name[8];                // "KV" padded with blanks
    uint32_t DDB_Init_Order;         // 0x80000000 (undefined)
    ControlProc DDB_Control_Proc;    // KV_Control
    uint32_t DDB_V86_API_Proc;       // none
    uint32_t DDB_PM_API_Proc;        // none
    uint32_t DDB_V86_API_CSIP;
    uint32_t DDB_PM_API_CSIP;
    uint32_t DDB_Reference_Data;      // 0
    uint32_t DDB_Service_Table_Ptr;   // none
    uint32_t DDB_Service_Table_Size;  // 0
};
extern const DeviceDescriptorBlock KV_DDB;

// ---- Control requests (W32_DEVICEIOCONTROL) ----
// The platform's record for one DeviceIoControl call. The platform hands the driver the sizes
// of the caller's buffers; a request whose buffer is shorter than its code needs is refused
// (kStatusBufferTooSmall) and changes nothing. A null buffer counts as size 0.
struct DIOCParams {
    uint32_t VMHandle = 0;
    uint32_t hDevice = 0;
    uint32_t dwIoControlCode = 0;
    const uint8_t* lpvInBuffer = nullptr;
    uint32_t cbInBuffer = 0;
    uint8_t* lpvOutBuffer = nullptr;
    uint32_t cbOutBuffer = 0;
    uint32_t* lpcbBytesReturned = nullptr;  // never written by the driver
};

// Statuses of a control request.
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusNotSupported = 50;     // unrecognised code, close notification
inline constexpr uint32_t kStatusBufferTooSmall = 122;  // input or output shorter than the code needs

// What accompanies a control message (the registers the platform passes with it).
struct ControlParams {
    // Sys_Dynamic_Device_Init: the virtual mouse device's pointer-device record (at least
    // kPointerRecordSize bytes), or null when the platform loads the driver for an open of its
    // device file.
    uint8_t* deviceRecord = nullptr;
    // Set_Device_Focus: the device whose focus changes (0 = all devices) and the VM receiving it.
    uint16_t deviceId = 0;
    uint32_t vmHandle = 0;
    // W32_DEVICEIOCONTROL: the request (never null for that message).
    DIOCParams* dioc = nullptr;
};

// The control procedure. Handles Init_Complete (controller initialisation), Set_Device_Focus,
// Sys_Dynamic_Device_Init (the load sequence; non-zero when the load fails and the driver must
// not stay loaded), Sys_Dynamic_Device_Exit (unload: the IRQ, if one was taken, is masked and
// given back; the platform drops any of the driver's priority events still pending) and
// W32_DEVICEIOCONTROL (codes 0..13; returns the request's status). Every other message returns
// 0 and does nothing.
uint32_t KV_Control(uint32_t message, const ControlParams& params);

// The stop routine, whose token the load puts at offset 0x1C of the pointer-device record. The
// virtual mouse device calls it to detach the driver before it unloads it: removes the
// protected-mode API hook and switches the receive interrupt off. Returns 0 (success).
inline constexpr uint32_t kStopRoutineToken = 0x4B560001u;  // "KV" 0001
uint32_t KV_Stop();

// The interrupt service (the VID_Hw_Int_Proc the load hands to VPICD_Virtualize_IRQ). Returns
// true when the UART had an interrupt pending and it was serviced.
bool KV_HwInt(uint32_t irqHandle);

// ---- Platform installation ----
// Installs the services every entry point uses; null removes them. Call before the first
// control message.
void KV_InstallPlatform(PlatformServices* services);

// A fresh module image: the platform calls this when it loads the module (again), so that the
// state record is all zero, as it is in a newly loaded image. A Sys_Dynamic_Device_Init sent to
// a resident module without it keeps the state (the load then reprograms the line speed found
// before).
void KV_ModuleLoaded();

}  // namespace kv::driver
