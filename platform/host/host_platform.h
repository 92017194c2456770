#pragma once
// The kernel services behind the KV driver on this host: ISA port I/O mapped to serial lines,
// VPICD, VMD, the VMM's system VM, priority events and nested execution, the VSD bell, the
// SHELL's window messages and the registry. Everything the driver calls runs on the caller's
// thread; the owner runs interrupts and pending events after each entry point.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "driver/platform_services.h"
#include "platform/host/json_log.h"
#include "platform/host/pointer_sink.h"
#include "platform/host/registry_services.h"
#include "platform/machine/machine_root.h"
#include "platform/serial/tty_uart.h"

namespace kv::host {

struct HostOptions {
    uint32_t vmdVersion = driver::kVmdVersionHooked;
    // False for a driver instance loaded only for a device-file open: no serial line is touched.
    bool hardware = true;
};

// The COM port a UART base address stands for on a PC (0x3F8 -> 1, 0x2F8 -> 2, 0x3E8 -> 3,
// 0x2E8 -> 4); 0 for any other.
int comNumberOfBase(uint16_t base);

class HostPlatform : public driver::PlatformServices {
public:
    static constexpr uint32_t kSysVm = 0x00000001;
    // Where the stand-in for the system VM's pointer driver keeps its event procedure.
    static constexpr uint16_t kPointerDriverSelector = 0x0117;
    static constexpr uint32_t kPointerDriverOffset = 0x0010;

    HostPlatform(HostOptions options, JsonLog& log, PointerSink* pointer);
    ~HostPlatform() override;
    HostPlatform(const HostPlatform&) = delete;
    HostPlatform& operator=(const HostPlatform&) = delete;

    // ---- for the owner ----
    // Runs the interrupt service for every byte that waits while the receive interrupt is on,
    // with the pending events after each.
    void serviceInterrupts();
    // Runs the priority events scheduled so far (and those they schedule).
    void runPendingEvents();
    // Drops events that never ran (the driver was unloaded).
    void discardPendingEvents() { events_.clear(); }
    // The system VM's pointer driver registers its event procedure through the virtual mouse
    // device's protected-mode API (function 3), as it does when the pointer driver starts.
    void registerPointerDriver();
    // Closes the serial lines (at unload, so that the next load can take another port).
    void releaseHardware();
    // The serial lines the driver has touched, by COM number.
    std::map<int, std::unique_ptr<serial::TtyUart>>& uarts() { return uarts_; }
    // Called when a serial line is opened, or is about to be closed or could not be opened (fd -1);
    // the owner watches the fd and retries with reopenLines().
    std::function<void(int com, serial::TtyUart&)> onLineOpened;
    std::function<void(int com, int fd)> onLineClosing;
    // Tries to open the lines that are closed; returns true when all are open. A line that
    // cannot be opened is logged when its reason changes; with logHeld a line held back (its
    // pseudo-terminal lost, its link not made anew) is logged again, so that each retry shows.
    bool reopenLines(bool logHeld = false);
    // Called with one line (after it is logged as {"kind":"config",...}) when the driver's
    // configuration cannot work here: an IRQ that cannot be taken, a "Port" that names no COM
    // port's base. Once a load each.
    std::function<void(const std::string& line)> onConfigurationFault;
    // Delivery of _SHELL_PostMessage to a window of the emulated PC; unset: only logged.
    std::function<bool(uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam)> postMessage;
    // Makes VSD_Bell heard (the desktop's bell sound); unset: only logged.
    std::function<void()> ringBell;
    uint8_t* pointerRecord() { return record_.data(); }
    // Logs {"kind":"init","result":...} when a controller initialisation ran since the last call
    // (each one records "ChipType"; its result is the last "Vxd Init" it wrote), once its writes
    // are in the store: "Success" only when every one of them was stored ("Pending" until then).
    void reportInitialisation();
    // Registry writes that found the store locked are kept; onRegistryDeferred asks the owner to
    // call flushRegistry() later (it returns true when none is left). finishRegistry() is the
    // last try, at shutdown, waiting up to wait for the lock.
    std::function<void()> onRegistryDeferred;
    bool flushRegistry();
    void finishRegistry(std::chrono::milliseconds wait);
    // Why the registry could not be opened or read ("" when it could).
    const std::string& registryError() const { return registry_.storeError(); }
    // "Vxd Init" := "Fail", as the driver's next load would write it: the driver is gone.
    void markDriverUnloaded();
    // Lets go of the pointer buttons that the deliveries left down (a touch cut off by a lost
    // line), where the pointer is; the log line carries cause.
    void releaseButtons(const std::string& cause);

    // ---- PlatformServices ----
    uint8_t In_Byte(uint16_t port) override;
    void Out_Byte(uint16_t port, uint8_t value) override;
    uint32_t VPICD_Virtualize_IRQ(const driver::VpicdIrqDescriptor& descriptor) override;
    void VPICD_Physically_Unmask(uint32_t irqHandle) override;
    void VPICD_Physically_Mask(uint32_t irqHandle) override;
    void VPICD_Phys_EOI(uint32_t irqHandle) override;
    void VPICD_Force_Default_Behavior(uint32_t irqHandle) override;
    void VMD_Set_Mouse_Data(uint8_t irq, uint8_t mouseType, uint32_t reserved, uint8_t portLow, uint32_t two,
                            uint8_t* deviceRecord) override;
    uint32_t VMD_Get_Version() override { return options_.vmdVersion; }
    void VMD_Post_Absolute_Pointer_Message(uint32_t x, uint32_t y, uint32_t buttons) override;
    uint32_t Get_Sys_VM_Handle() override { return kSysVm; }
    driver::PmApiProc Hook_Device_PM_API(uint16_t deviceId, driver::PmApiProc proc) override;
    uint32_t Call_Priority_VM_Event(uint32_t priorityBoost, uint32_t vmHandle, uint32_t flags,
                                    driver::EventCallback callback, uint32_t refData) override;
    void Save_Client_State(driver::ClientStateSaveArea& area) override;
    void Restore_Client_State(const driver::ClientStateSaveArea& area) override;
    void Begin_Nest_Exec() override { ++nestDepth_; }
    void End_Nest_Exec() override {
        if (nestDepth_) --nestDepth_;
    }
    void Simulate_Far_Call(uint16_t selector, uint32_t offset) override;
    void Resume_Exec() override;
    void VSD_Bell() override;
    bool _SHELL_PostMessage(uint32_t hwnd, uint32_t msg, uint16_t wParam, uint32_t lParam,
                            driver::PostMessageCallback callback, uint32_t refData) override;
    int32_t _RegOpenKey(driver::HKEY key, const char* subKey, driver::HKEY* result) override {
        return registry_.openKey(key, subKey, result);
    }
    int32_t _RegQueryValueEx(driver::HKEY key, const char* name, uint32_t*, uint32_t* type, uint8_t* data,
                             uint32_t* size) override {
        return registry_.queryValue(key, name, type, data, size);
    }
    int32_t _RegSetValueEx(driver::HKEY key, const char* name, uint32_t, uint32_t type, const uint8_t* data,
                           uint32_t size) override;
    int32_t _RegCloseKey(driver::HKEY key) override { return registry_.closeKey(key); }

private:
    struct PendingEvent {
        uint32_t handle;
        uint32_t vm;
        driver::EventCallback callback;
        uint32_t refData;
    };

    serial::TtyUart* uartFor(uint16_t port, uint8_t& offset) {
        offset = uint8_t(port % uart::kRegisterCount);
        // The interrupt service reads three registers per byte: the last UART found answers first,
        // without a call.
        const uint16_t base = uint16_t(port - offset);
        return lastUart_ && base == lastBase_ ? lastUart_ : findUart(base);
    }
    // The UART at base (made and its line opened on first use); null when base is no COM port's.
    serial::TtyUart* findUart(uint16_t base);
    void configurationFault(const char* value, int64_t number, const std::string& why);
    serial::TtyUart::Resolved resolveLine(int com);
    bool openLine(int com, serial::TtyUart& uart, bool quiet);

    HostOptions options_;
    JsonLog& log_;
    PointerSink* pointer_;
    RegistryServices registry_;
    std::map<int, std::unique_ptr<serial::TtyUart>> uarts_;
    std::map<int, std::string> lastLineError_;  // logged once until it changes
    // Per COM port: the link as last tried, and whether the line from it is lost (or was never
    // opened), so that a lost pseudo-terminal is not taken again by its number.
    struct LineFollow {
        std::optional<machine::ComLinkState> tried;
        bool lost = false;
    };
    std::map<int, LineFollow> follow_;
    uint16_t lastBase_ = 0;
    bool portFaultReported_ = false, irqFaultReported_ = false;  // this load
    serial::TtyUart* lastUart_ = nullptr;

    // Pointer buttons left down by the deliveries: event procedure flags (0x02 left, 0x08 right)
    // and the buttons of the last absolute pointer message with its position.
    uint32_t eventButtons_ = 0;
    uint32_t postButtons_ = 0, postX_ = 0, postY_ = 0;

    // VPICD: the one virtualised IRQ.
    driver::VpicdIrqDescriptor irq_{};
    uint32_t irqHandle_ = 0;
    bool irqMasked_ = true;

    // VMM
    std::map<uint16_t, driver::PmApiProc> pmApi_;
    std::deque<PendingEvent> events_;
    uint32_t nextEventHandle_ = 1;
    driver::ClientRegisters client_{};
    uint32_t nestDepth_ = 0;
    uint16_t farSelector_ = 0;
    uint32_t farOffset_ = 0;

    std::array<uint8_t, driver::kPointerRecordSize> record_{};
    uint32_t initsStarted_ = 0, initsReported_ = 0;
    std::string lastVxdInit_;
    // An initialisation's writes are those after firstWrite up to lastWrite.
    struct InitReport {
        uint64_t firstWrite, lastWrite;
        bool success;
    };
    uint64_t initFirstWrite_ = 0;
    std::deque<InitReport> initReports_;
    bool registryDeferred_ = false;  // logged as deferred, not yet as stored
    void logStoredInitialisations();
};

}  // namespace kv::host
