#pragma once
// The one seam between the KV driver and its platform (the virtual machine manager and its
// virtual devices, the ISA port space and the registry). Nothing else in driver/ reaches the
// outside world. The driver host implements this class; tests implement a fake.
//
// Every service carries exactly what the driver passes to the platform's own service of that
// name. Handles (VMs, IRQs, events, windows, registry keys) are 32-bit values owned by the
// platform; 0 means "none" for each of them.
//
// Addresses: on this host a code or data address does not fit the platform's 32-bit fields,
// so the two procedure addresses the driver keeps (the previous protected-mode API procedure and
// the pointer-device record) are held as pointers, and the stop routine's address in the
// pointer-device record is the token kStopRoutineToken (see kv_driver.h).
#include <cstdint>

namespace kv::driver {

// ---- Control messages the platform sends through KV_Control (message numbers) ----
inline constexpr uint32_t Init_Complete = 0x02;
inline constexpr uint32_t Set_Device_Focus = 0x0F;
inline constexpr uint32_t Sys_Dynamic_Device_Init = 0x1B;
inline constexpr uint32_t Sys_Dynamic_Device_Exit = 0x1C;
inline constexpr uint32_t W32_DEVICEIOCONTROL = 0x23;

// Device ids of the platform's virtual devices.
inline constexpr uint16_t kUndefinedDeviceId = 0x0000;  // also "all devices" in Set_Device_Focus
inline constexpr uint16_t kVmdDeviceId = 0x000C;        // the virtual mouse device

// The version VMD_Get_Version reports for the virtual mouse device the driver hooks.
inline constexpr uint32_t kVmdVersionHooked = 0x0400;

// ---- Client registers of a VM (what a protected-mode API call or a nested call sees) ----
struct ClientRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
    uint32_t ebp = 0, esp = 0, eip = 0, cs = 0, ds = 0, es = 0, flags = 0;
};

// The area Save_Client_State fills and Restore_Client_State reads back. Its layout is the
// platform's; the driver only reserves room for it on its stack.
struct ClientStateSaveArea {
    uint32_t words[32];
};

// A protected-mode API procedure of a virtual device: runs in the calling VM with the client
// registers of the call.
using PmApiProc = void (*)(uint32_t vmHandle, ClientRegisters& client);

// The callback of a priority VM event: runs later in the VM it was scheduled for, with that
// VM's client registers.
using EventCallback = void (*)(uint32_t vmHandle, uint32_t refData, ClientRegisters& client);

// The hardware interrupt procedure of a virtualised IRQ. Returns true when this device claimed
// the interrupt (its UART had one pending), false to let the platform pass it on.
using HwIntProc = bool (*)(uint32_t irqHandle);

// Completion callback of _SHELL_PostMessage (the driver always passes none).
using PostMessageCallback = void (*)(uint32_t result, uint32_t refData);

// ---- VPICD ----
inline constexpr uint16_t VPICD_Opt_Can_Share = 0x0002;
inline constexpr uint16_t VPICD_Opt_Ref_Data = 0x0004;

struct VpicdIrqDescriptor {
    uint16_t VID_IRQ_Number = 0;
    uint16_t VID_Options = 0;
    HwIntProc VID_Hw_Int_Proc = nullptr;
    uint32_t VID_Virt_Int_Proc = 0;
    uint32_t VID_EOI_Proc = 0;
    uint32_t VID_Mask_Change_Proc = 0;
    uint32_t VID_IRET_Proc = 0;
    uint32_t VID_IRET_Time_Out = 0;  // milliseconds
    uint32_t VID_Hw_Int_Ref = 0;
};

// ---- VMM priority events ----
inline constexpr uint32_t Time_Critical_Boost = 0x00400000;
inline constexpr uint32_t PEF_Wait_For_STI = 0x0001;
inline constexpr uint32_t PEF_Always_Sched = 0x0008;

// ---- VMD: pointer-device record and button values ----
// The virtual mouse device's record for its pointing device, handed over with
// Sys_Dynamic_Device_Init. The driver writes only the fields at these offsets.
inline constexpr uint32_t kPointerRecordSize = 0x20;
inline constexpr uint32_t kPdrFlags = 0x00;        // 16-bit: driver clears 0x0008, sets 0x0004
inline constexpr uint32_t kPdrIrq = 0x04;          // byte: IRQ number
inline constexpr uint32_t kPdrPortLow = 0x05;      // byte: low byte of the port
inline constexpr uint32_t kPdrPortPlus4 = 0x08;    // 32-bit: low word = port + 4, high word untouched
inline constexpr uint32_t kPdrIrqHandle = 0x10;    // 32-bit: IRQ handle
inline constexpr uint32_t kPdrStopRoutine = 0x1C;  // 32-bit: the stop routine (kStopRoutineToken)
inline constexpr uint8_t kMouseTypeSerial = 2;

inline constexpr uint32_t kButtonNone = 0x00;
inline constexpr uint32_t kButtonRight = 0x08;
inline constexpr uint32_t kButtonLeft = 0x20;

// ---- Registry ----
using HKEY = uint32_t;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr int32_t ERROR_SUCCESS = 0;
inline constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr int32_t ERROR_MORE_DATA = 234;

class PlatformServices {
public:
    virtual ~PlatformServices() = default;

    // ---- ISA port I/O: one byte at an I/O address ----
    virtual uint8_t In_Byte(uint16_t port) = 0;
    virtual void Out_Byte(uint16_t port, uint8_t value) = 0;

    // ---- VPICD ----
    // Takes the IRQ described; returns its handle, or 0 when it cannot be taken. The platform
    // calls descriptor.VID_Hw_Int_Proc with that handle for each hardware interrupt.
    virtual uint32_t VPICD_Virtualize_IRQ(const VpicdIrqDescriptor& descriptor) = 0;
    virtual void VPICD_Physically_Unmask(uint32_t irqHandle) = 0;
    virtual void VPICD_Physically_Mask(uint32_t irqHandle) = 0;
    virtual void VPICD_Phys_EOI(uint32_t irqHandle) = 0;
    virtual void VPICD_Force_Default_Behavior(uint32_t irqHandle) = 0;

    // ---- VMD ----
    // Registers the pointing device: IRQ number, mouse type (2 = serial), 0, the port's low byte,
    // 2, and the pointer-device record.
    virtual void VMD_Set_Mouse_Data(uint8_t irq, uint8_t mouseType, uint32_t reserved, uint8_t portLow,
                                    uint32_t two, uint8_t* deviceRecord) = 0;
    virtual uint32_t VMD_Get_Version() = 0;
    // Moves the pointer of the VM holding the focus to (x, y) in 0..65535 with the button value
    // (kButtonLeft, kButtonRight or kButtonNone).
    virtual void VMD_Post_Absolute_Pointer_Message(uint32_t x, uint32_t y, uint32_t buttons) = 0;

    // ---- VMM ----
    virtual uint32_t Get_Sys_VM_Handle() = 0;
    // VMM service 0x92: installs proc as the protected-mode API procedure of the device and
    // returns the procedure it replaces (the hook passes every call on to that one). Installing
    // the returned procedure again takes the hook out.
    virtual PmApiProc Hook_Device_PM_API(uint16_t deviceId, PmApiProc proc) = 0;
    // Schedules callback(vm, refData, client) to run later in vmHandle (never inside this call).
    // Returns the event handle, kept by the driver until the callback has run; 0 on failure.
    virtual uint32_t Call_Priority_VM_Event(uint32_t priorityBoost, uint32_t vmHandle, uint32_t flags,
                                            EventCallback callback, uint32_t refData) = 0;
    // Nested execution in the current VM (used inside an event callback, on the callback's
    // client registers): Save_Client_State, Begin_Nest_Exec, then per call: set the client
    // registers, Simulate_Far_Call, Resume_Exec (runs the far procedure with the client
    // registers as they are now); finally End_Nest_Exec and Restore_Client_State.
    virtual void Save_Client_State(ClientStateSaveArea& area) = 0;
    virtual void Restore_Client_State(const ClientStateSaveArea& area) = 0;
    virtual void Begin_Nest_Exec() = 0;
    virtual void End_Nest_Exec() = 0;
    virtual void Simulate_Far_Call(uint16_t selector, uint32_t offset) = 0;
    virtual void Resume_Exec() = 0;

    // ---- VSD ----
    virtual void VSD_Bell() = 0;

    // ---- SHELL ----
    // Posts msg to the window hwnd of the system VM; returns false when it could not be queued.
    virtual bool _SHELL_PostMessage(uint32_t hwnd, uint32_t msg, uint16_t wParam, uint32_t lParam,
                                    PostMessageCallback callback, uint32_t refData) = 0;

    // ---- Registry (HKEY_LOCAL_MACHINE of the machine's registry) ----
    // Opens an existing subkey (never creates it). ERROR_SUCCESS or an error code.
    virtual int32_t _RegOpenKey(HKEY key, const char* subKey, HKEY* result) = 0;
    // Reads a value. On entry *size is the buffer's size; a value longer than that is not read
    // (ERROR_MORE_DATA, data untouched). On success *type and *size are set and the bytes copied.
    // A missing value gives ERROR_FILE_NOT_FOUND and leaves data untouched.
    virtual int32_t _RegQueryValueEx(HKEY key, const char* name, uint32_t* reserved, uint32_t* type,
                                     uint8_t* data, uint32_t* size) = 0;
    // Stores exactly size bytes of data with the type (REG_SZ with its terminating zero included
    // in size, REG_BINARY as is).
    virtual int32_t _RegSetValueEx(HKEY key, const char* name, uint32_t reserved, uint32_t type,
                                   const uint8_t* data, uint32_t size) = 0;
    virtual int32_t _RegCloseKey(HKEY key) = 0;
};

}  // namespace kv::driver
