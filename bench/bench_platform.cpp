/*
 * Gives the driver a whole platform in memory. Port I/O goes to the emulated UART, and the
 * interrupt descriptor the driver virtualises is called only while unmasked. Priority VM events
 * queue in a fixed array of eight and run in rounds, and registry values live in a map under one
 * key. start loads the module, installs this platform, initialises the device and only then calls
 * the hooked mouse API, so the driver must have hooked it during device init for the pointer
 * registration to reach it.
 */
#include "bench/bench_platform.h"

#include <cstring>
#include <stdexcept>

#include "common/records.h"
#include "common/value_names.h"
#include "driver/kv_driver.h"

namespace kv::bench {

namespace {
// The mouse API before the driver hooks one: it ignores every call.
void vmdOwnApi(uint32_t, driver::ClientRegisters&) {}
}  // namespace

BenchPlatform::BenchPlatform(uint8_t controllerDivisor)
    : controller(controllerDivisor), uart(0x3F8, controller), mouseApi_(&vmdOwnApi) {
    auto pair = [this](const char* name, uint8_t hi, uint8_t lo) {
        // Each value is two bytes of REG_BINARY, high byte first, so 0x03 0xF8 names port 0x3F8,
        // the emulated UART's base.
        values_[name] = {driver::REG_BINARY, {hi, lo}};
    };
    pair("Port", 0x03, 0xF8);
    pair("IRQ", 0x00, 0x04);
    pair("Swap", 0x00, 0x00);
    const auto calibration = encodeCalibration(kDefaultCalibration);
    // Each calibration byte becomes its own pair with a zero high byte, named in order from
    // kCalibPairNames.
    for (size_t i = 0; i < calibration.size(); ++i) pair(reg::kCalibPairNames[i], 0x00, calibration[i]);
    pair("OSVersion", 0x00, 0x98);
}

BenchPlatform::~BenchPlatform() {
    stop();
}

bool BenchPlatform::start(bool initialise) {
    driver::KV_ModuleLoaded();
    driver::KV_InstallPlatform(this);
    driver::ControlParams load;
    load.deviceRecord = record_.data();
    // A nonzero result from device init means the load failed, and the pointer registration is
    // never made.
    if (driver::KV_Control(driver::Sys_Dynamic_Device_Init, load) != 0) return false;
    // The system pointer driver registers its event procedure (function 3 of the hooked API).
    driver::ClientRegisters regs{};
    regs.eax = 3;
    regs.ecx = 0x1F;
    regs.edx = 0x2345;
    // This reaches the driver's procedure only if it hooked the API; otherwise vmdOwnApi swallows
    // it.
    mouseApi_(kSysVm, regs);
    if (initialise) driver::KV_Control(driver::Init_Complete, {});
    runEvents();
    return true;
}

void BenchPlatform::stop() {
    driver::KV_InstallPlatform(nullptr);
}

void BenchPlatform::deliver(uint8_t byte) {
    uart.receive(byte);
    // Repeats while the UART still asks and the handler reports it served; a masked IRQ or absent
    // handler leaves the byte waiting in the UART.
    while (uart.interruptPending() && raiseInterrupt()) {
    }
    runEvents();
}

bool BenchPlatform::raiseInterrupt() {
    if (!irqUnmasked_ || !irq_.VID_Hw_Int_Proc) return false;
    return irq_.VID_Hw_Int_Proc(irqHandle_);
}

void BenchPlatform::runEvents() {
    // Events scheduled while these run wait for the next round, as they would in the system VM.
    const size_t count = eventCount_;
    // The batch is copied before the count is reset, so callbacks that schedule again refill
    // events_ from slot zero without disturbing this round.
    const std::array<Event, 8> batch = events_;
    eventCount_ = 0;
    for (size_t i = 0; i < count; ++i) batch[i].callback(batch[i].vm, batch[i].refData, client_);
}

uint8_t BenchPlatform::In_Byte(uint16_t port) {
    // Ports outside the UART read as 0xFF.
    return uart.owns(port) ? uart.read(port) : 0xFF;
}

void BenchPlatform::Out_Byte(uint16_t port, uint8_t value) {
    if (uart.owns(port)) uart.write(port, value);
}

uint32_t BenchPlatform::VPICD_Virtualize_IRQ(const driver::VpicdIrqDescriptor& d) {
    irq_ = d;
    return irqHandle_;
}

driver::PmApiProc BenchPlatform::Hook_Device_PM_API(uint16_t, driver::PmApiProc proc) {
    driver::PmApiProc previous = mouseApi_;
    mouseApi_ = proc;
    return previous;
}

uint32_t BenchPlatform::Call_Priority_VM_Event(uint32_t, uint32_t vm, uint32_t,
                                               driver::EventCallback callback, uint32_t refData) {
    // A ninth pending event throws; handles count up from 1.
    if (eventCount_ == events_.size())
        throw std::runtime_error("more pending events than the driver may have");
    events_[eventCount_++] = Event{callback, vm, refData};
    return nextEvent_++;
}

void BenchPlatform::Save_Client_State(driver::ClientStateSaveArea& area) {
    static_assert(sizeof(driver::ClientRegisters) <= sizeof area);
    // Only sizeof client_ bytes are copied; the static_assert guarantees the save area holds them.
    std::memcpy(&area, &client_, sizeof client_);
}

void BenchPlatform::Restore_Client_State(const driver::ClientStateSaveArea& area) {
    std::memcpy(static_cast<void*>(&client_), &area, sizeof client_);
}

int32_t BenchPlatform::_RegOpenKey(driver::HKEY key, const char* subKey, driver::HKEY* result) {
    if (key != driver::HKEY_LOCAL_MACHINE || std::strcmp(subKey, "SOFTWARE\\Korvalen") != 0)
        return driver::ERROR_FILE_NOT_FOUND;
    *result = kKey;
    return driver::ERROR_SUCCESS;
}

int32_t BenchPlatform::_RegQueryValueEx(driver::HKEY key, const char* name, uint32_t*, uint32_t* type,
                                        uint8_t* data, uint32_t* size) {
    auto it = values_.find(std::string_view(name));
    if (key != kKey || it == values_.end()) return driver::ERROR_FILE_NOT_FOUND;
    // A too-small buffer gets ERROR_MORE_DATA with *type and *size left unchanged.
    if (it->second.data.size() > *size) return driver::ERROR_MORE_DATA;
    *type = it->second.type;
    *size = uint32_t(it->second.data.size());
    std::memcpy(data, it->second.data.data(), it->second.data.size());
    return driver::ERROR_SUCCESS;
}

int32_t BenchPlatform::_RegSetValueEx(driver::HKEY key, const char* name, uint32_t, uint32_t type,
                                      const uint8_t* data, uint32_t size) {
    if (key != kKey) return driver::ERROR_FILE_NOT_FOUND;
    // Adds or overwrites the named value on the one open key.
    values_[name] = {type, std::vector<uint8_t>(data, data + size)};
    return driver::ERROR_SUCCESS;
}

std::vector<uint8_t> touchStream(int points) {
    std::vector<uint8_t> s{0xFF, 0xFD, 0xFD};
    for (int i = 0; i < points; ++i) {
        // Point 0 is x 100, y 900; point 200 gives x 1500 % 1024 = 476 and y wraps from -100 to
        // 924.
        uint32_t x = uint32_t(100 + i * 7) % 1024, y = uint32_t(900 - i * 5) % 1024;
        s.insert(s.end(), {0xFF, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)});
    }
    s.insert(s.end(), {0xFF, 0xFE, 0xFE});
    return s;
}

}  // namespace kv::bench
