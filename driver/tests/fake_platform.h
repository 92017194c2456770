#pragma once
// The platform as the driver's tests see it: an emulated 16550 with a controller behind it at
// the I/O base, and every other service recorded. Port writes are kept with the name of the
// register they reached ("LCR=83"); platform calls as short texts ("post 16384 32768 20",
// "bell", "message 77 1471", "schedule point", "proc 8001 17408 33792 2 0 0", "regset Vxd Init
// sz 5").
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/platform_services.h"
#include "driver/tests/controller_line.h"
#include "driver/tests/emulated_uart.h"

namespace kv::test {

struct RegistryValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct ScheduledEvent {
    uint32_t handle, boost, vm, flags, refData;
    driver::EventCallback callback;
};

class FakePlatform : public driver::PlatformServices {
public:
    explicit FakePlatform(uint16_t uartBase = 0x3F8, uint8_t controllerDivisor = 6);
    ~FakePlatform() override;

    ControllerLine controller;
    Emulated16550 uart;

    std::vector<std::string> portWrites;
    std::vector<std::string> calls;
    // Off: nothing is written to portWrites and calls (a fuzzer that checks state, not logs).
    bool recording = true;
    // The calls whose first word is one of kinds, in order.
    std::vector<std::string> log(std::initializer_list<std::string_view> kinds) const;
    void clearLogs();

    // Registry: HKEY_LOCAL_MACHINE\SOFTWARE\Korvalen only.
    bool keyExists = true;
    std::map<std::string, RegistryValue> values;
    void setPair(const std::string& name, uint8_t high, uint8_t low);
    std::string text(const std::string& name) const;  // up to the first zero byte
    std::vector<uint8_t> bytes(const std::string& name) const;

    // VPICD: the handle VPICD_Virtualize_IRQ returns (0 = the IRQ cannot be taken).
    uint32_t irqHandleToGive = 0x51;
    driver::VpicdIrqDescriptor descriptor{};
    bool irqVirtualised = false, irqUnmasked = false;

    // VMD.
    uint32_t vmdVersion = driver::kVmdVersionHooked;

    // VMM.
    uint32_t sysVm = 0x1000;
    driver::PmApiProc mouseApi;  // the virtual mouse device's current protected-mode API procedure
    std::vector<ScheduledEvent> pending;
    std::vector<ScheduledEvent> scheduled;  // every event ever scheduled
    driver::ClientRegisters client{};       // the system VM's client registers
    uint16_t farCallSelector = 0;
    uint32_t farCallOffset = 0;

    // Bytes arrive on the line; each one runs the interrupt service once while the UART asks
    // for an interrupt, as the hardware would.
    void deliver(std::span<const uint8_t> bytes);
    void deliver(const std::vector<uint8_t>& bytes) { deliver(std::span<const uint8_t>(bytes)); }
    // Raises the IRQ once, whatever the UART says.
    bool raiseInterrupt();
    // Runs the scheduled events in order, including any scheduled while they run.
    void runEvents();
    // The system pointer driver calls the mouse device's protected-mode API.
    void callMouseApi(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx);

    // PlatformServices.
    uint8_t In_Byte(uint16_t port) override;
    void Out_Byte(uint16_t port, uint8_t value) override;
    uint32_t VPICD_Virtualize_IRQ(const driver::VpicdIrqDescriptor& d) override;
    void VPICD_Physically_Unmask(uint32_t irqHandle) override;
    void VPICD_Physically_Mask(uint32_t irqHandle) override;
    void VPICD_Phys_EOI(uint32_t irqHandle) override;
    void VPICD_Force_Default_Behavior(uint32_t irqHandle) override;
    void VMD_Set_Mouse_Data(uint8_t irq, uint8_t mouseType, uint32_t reserved, uint8_t portLow, uint32_t two,
                            uint8_t* deviceRecord) override;
    uint32_t VMD_Get_Version() override;
    void VMD_Post_Absolute_Pointer_Message(uint32_t x, uint32_t y, uint32_t buttons) override;
    uint32_t Get_Sys_VM_Handle() override;
    driver::PmApiProc Hook_Device_PM_API(uint16_t deviceId, driver::PmApiProc proc) override;
    uint32_t Call_Priority_VM_Event(uint32_t boost, uint32_t vm, uint32_t flags,
                                    driver::EventCallback callback, uint32_t refData) override;
    void Save_Client_State(driver::ClientStateSaveArea& area) override;
    void Restore_Client_State(const driver::ClientStateSaveArea& area) override;
    void Begin_Nest_Exec() override;
    void End_Nest_Exec() override;
    void Simulate_Far_Call(uint16_t selector, uint32_t offset) override;
    void Resume_Exec() override;
    void VSD_Bell() override;
    bool _SHELL_PostMessage(uint32_t hwnd, uint32_t msg, uint16_t wParam, uint32_t lParam,
                            driver::PostMessageCallback callback, uint32_t refData) override;
    int32_t _RegOpenKey(driver::HKEY key, const char* subKey, driver::HKEY* result) override;
    int32_t _RegQueryValueEx(driver::HKEY key, const char* name, uint32_t* reserved, uint32_t* type,
                             uint8_t* data, uint32_t* size) override;
    int32_t _RegSetValueEx(driver::HKEY key, const char* name, uint32_t reserved, uint32_t type,
                           const uint8_t* data, uint32_t size) override;
    int32_t _RegCloseKey(driver::HKEY key) override;

    // The virtual mouse device's own protected-mode API procedure (records "vmd-api EAX").
    static void vmdOwnApi(uint32_t vm, driver::ClientRegisters& client);

    static constexpr driver::HKEY kKeyHandle = 0x77;

private:
    uint32_t nextEvent_ = 1;
    int nestDepth_ = 0;
    bool clientSaved_ = false;
    driver::ClientRegisters savedClient_{};
};

}  // namespace kv::test
