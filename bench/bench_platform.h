#pragma once
// A lean platform for the driver's benchmarks: the emulated 16550 with a controller behind it,
// the registry values of an installation in a small table, and pointer deliveries counted
// instead of recorded, so that the figures measure the driver and not the bookkeeping.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "driver/platform_services.h"
#include "driver/tests/controller_line.h"
#include "driver/tests/emulated_uart.h"

namespace kv::bench {

class BenchPlatform : public driver::PlatformServices {
public:
    explicit BenchPlatform(uint8_t controllerDivisor = 6);
    ~BenchPlatform() override;

    test::ControllerLine controller;
    test::Emulated16550 uart;

    uint64_t posts = 0, procCalls = 0, bells = 0;

    // A fresh module loaded by the virtual mouse device with the pointer driver registered; the
    // controller initialisation when initialise is true. False when the load failed.
    bool start(bool initialise);
    void stop();
    // One byte arrives; the interrupt service runs while the UART asks for it, then the events.
    void deliver(uint8_t byte);
    bool raiseInterrupt();
    void runEvents();

    // PlatformServices.
    uint8_t In_Byte(uint16_t port) override;
    void Out_Byte(uint16_t port, uint8_t value) override;
    uint32_t VPICD_Virtualize_IRQ(const driver::VpicdIrqDescriptor& d) override;
    void VPICD_Physically_Unmask(uint32_t) override { irqUnmasked_ = true; }
    void VPICD_Physically_Mask(uint32_t) override { irqUnmasked_ = false; }
    void VPICD_Phys_EOI(uint32_t) override {}
    void VPICD_Force_Default_Behavior(uint32_t) override { irqUnmasked_ = false; }
    void VMD_Set_Mouse_Data(uint8_t, uint8_t, uint32_t, uint8_t, uint32_t, uint8_t*) override {}
    uint32_t VMD_Get_Version() override { return driver::kVmdVersionHooked; }
    void VMD_Post_Absolute_Pointer_Message(uint32_t, uint32_t, uint32_t) override { ++posts; }
    uint32_t Get_Sys_VM_Handle() override { return kSysVm; }
    driver::PmApiProc Hook_Device_PM_API(uint16_t, driver::PmApiProc proc) override;
    uint32_t Call_Priority_VM_Event(uint32_t, uint32_t vm, uint32_t, driver::EventCallback callback,
                                    uint32_t refData) override;
    void Save_Client_State(driver::ClientStateSaveArea& area) override;
    void Restore_Client_State(const driver::ClientStateSaveArea& area) override;
    void Begin_Nest_Exec() override {}
    void End_Nest_Exec() override {}
    void Simulate_Far_Call(uint16_t, uint32_t) override {}
    void Resume_Exec() override { ++procCalls; }
    void VSD_Bell() override { ++bells; }
    bool _SHELL_PostMessage(uint32_t, uint32_t, uint16_t, uint32_t, driver::PostMessageCallback,
                            uint32_t) override {
        return true;
    }
    int32_t _RegOpenKey(driver::HKEY key, const char* subKey, driver::HKEY* result) override;
    int32_t _RegQueryValueEx(driver::HKEY key, const char* name, uint32_t*, uint32_t* type, uint8_t* data,
                             uint32_t* size) override;
    int32_t _RegSetValueEx(driver::HKEY key, const char* name, uint32_t, uint32_t type, const uint8_t* data,
                           uint32_t size) override;
    int32_t _RegCloseKey(driver::HKEY) override { return driver::ERROR_SUCCESS; }

private:
    static constexpr uint32_t kSysVm = 0x1000;
    static constexpr driver::HKEY kKey = 0x77;
    struct Event {
        driver::EventCallback callback;
        uint32_t vm, refData;
    };
    struct Value {
        uint32_t type;
        std::vector<uint8_t> data;
    };

    driver::VpicdIrqDescriptor irq_{};
    uint32_t irqHandle_ = 0x51;
    bool irqUnmasked_ = false;
    driver::PmApiProc mouseApi_ = nullptr;
    std::array<Event, 8> events_{};
    size_t eventCount_ = 0;
    uint32_t nextEvent_ = 1;
    driver::ClientRegisters client_{};
    std::map<std::string, Value, std::less<>> values_;
    std::array<uint8_t, driver::kPointerRecordSize> record_{};
};

// A realistic touch: touch-down, points moving along a line, release.
std::vector<uint8_t> touchStream(int points);

}  // namespace kv::bench
