/*
 * Emulates the platform services the driver calls, with one COM port backed by an Emulated16550
 * and a ControllerLine. While recording is set, each service call is logged as a one-line string
 * in calls, and each port write is logged in portWrites. Tests filter these logs by their first
 * word through log(). deliver() pushes bytes into the UART and, for each byte that leaves an
 * interrupt pending, calls the interrupt procedure the driver gave to VPICD_Virtualize_IRQ.
 * Priority events are queued in pending until runEvents() calls them. The registry lives in
 * values, and the hooked mouse API chain starts at vmdOwnApi, which reaches the live fake through
 * current.
 */
#include "driver/tests/fake_platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "driver/decoder.h"

namespace kv::test {
namespace {

// The live fake. The static vmdOwnApi has no object of its own and uses this pointer to log.
FakePlatform* current = nullptr;

std::string hex2(uint32_t v) {
    char b[16];
    // Uppercase hex, padded to two digits: 8 gives "08", and 0x1F gives "1F".
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

std::string firstWord(const std::string& s) {
    // With no space, find returns npos, and the whole string is the word.
    return s.substr(0, s.find(' '));
}

}  // namespace

FakePlatform::FakePlatform(uint16_t uartBase, uint8_t controllerDivisor)
    : controller(controllerDivisor), uart(uartBase, controller), mouseApi(&vmdOwnApi) {
    current = this;
}

FakePlatform::~FakePlatform() {
    // Clears the pointer only if no later fake has replaced it.
    if (current == this) current = nullptr;
}

// Output keeps the order of the calls, not the order of kinds. For example, {"post","bell"}
// returns the posts and bells interleaved exactly as they happened.
std::vector<std::string> FakePlatform::log(std::initializer_list<std::string_view> kinds) const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        const std::string word = firstWord(call);
        for (std::string_view kind : kinds)
            if (word == kind) out.push_back(call);
    }
    return out;
}

void FakePlatform::clearLogs() {
    portWrites.clear();
    calls.clear();
    // Also clears the controller's recorded frames, which the reinitialisation test counts.
    controller.clearFrames();
}

void FakePlatform::setPair(const std::string& name, uint8_t high, uint8_t low) {
    values[name] = {driver::REG_BINARY, {high, low}};
}

std::string FakePlatform::text(const std::string& name) const {
    const auto it = values.find(name);
    if (it == values.end()) return "<missing>";
    const auto& d = it->second.data;
    std::string s(d.begin(), d.end());
    // Text values end at the first NUL, so stored terminators do not show.
    return s.substr(0, s.find('\0'));
}

std::vector<uint8_t> FakePlatform::bytes(const std::string& name) const {
    const auto it = values.find(name);
    return it == values.end() ? std::vector<uint8_t>{} : it->second.data;
}

void FakePlatform::deliver(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        uart.receive(b);
        // The interrupt is checked after every byte. If the driver leaves bytes unread, every
        // later byte raises the interrupt again.
        if (uart.interruptPending()) raiseInterrupt();
    }
}

bool FakePlatform::raiseInterrupt() {
    // No call is made until the IRQ is virtualised with a nonzero handle, physically unmasked, and
    // has a hardware interrupt procedure.
    if (!irqVirtualised || !irqUnmasked || !descriptor.VID_Hw_Int_Proc) return false;
    return descriptor.VID_Hw_Int_Proc(irqHandleToGive);
}

void FakePlatform::runEvents() {
    while (!pending.empty()) {
        // The event is copied and erased before its callback runs, because the callback may
        // schedule more events. Those are appended and run in this same loop.
        const ScheduledEvent e = pending.front();
        pending.erase(pending.begin());
        e.callback(e.vm, e.refData, client);
    }
}

void FakePlatform::callMouseApi(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
    driver::ClientRegisters regs{};
    regs.eax = eax;
    regs.ebx = ebx;
    regs.ecx = ecx;
    regs.edx = edx;
    // Calls whatever procedure currently holds the hook, so once the driver has hooked the API its
    // procedure runs first.
    mouseApi(sysVm, regs);
}

uint8_t FakePlatform::In_Byte(uint16_t port) {
    // Ports outside the UART read as 0xFF.
    return uart.owns(port) ? uart.read(port) : 0xFF;
}

void FakePlatform::Out_Byte(uint16_t port, uint8_t value) {
    if (!uart.owns(port)) {
        char b[32];
        std::snprintf(b, sizeof b, "port%04X=%02X", port, value);
        // Writes to other ports are logged by address and value in the form portXXXX=VV, because
        // the UART cannot name them.
        if (recording) portWrites.push_back(b);
        return;
    }
    if (recording) portWrites.push_back(uart.writeName(port) + "=" + hex2(value));
    uart.write(port, value);
}

uint32_t FakePlatform::VPICD_Virtualize_IRQ(const driver::VpicdIrqDescriptor& d) {
    if (recording) calls.push_back("virtualize " + std::to_string(d.VID_IRQ_Number));
    descriptor = d;
    // A handle of 0 counts as failure, and raiseInterrupt() then stays silent.
    irqVirtualised = irqHandleToGive != 0;
    return irqHandleToGive;
}

void FakePlatform::VPICD_Physically_Unmask(uint32_t h) {
    if (recording) calls.push_back("unmask " + std::to_string(h));
    irqUnmasked = true;
}

void FakePlatform::VPICD_Physically_Mask(uint32_t h) {
    if (recording) calls.push_back("mask " + std::to_string(h));
    irqUnmasked = false;
}

void FakePlatform::VPICD_Phys_EOI(uint32_t h) {
    // Received bytes still waiting show whether the EOI came before the byte was read.
    if (recording) calls.push_back("eoi " + std::to_string(h) + " waiting=" + std::to_string(uart.waiting()));
}

void FakePlatform::VPICD_Force_Default_Behavior(uint32_t h) {
    if (recording) calls.push_back("default " + std::to_string(h));
    // Giving the IRQ back to its default behaviour stops deliver() from reaching the driver.
    irqVirtualised = false;
}

void FakePlatform::VMD_Set_Mouse_Data(uint8_t irq, uint8_t mouseType, uint32_t reserved, uint8_t portLow,
                                      uint32_t two, uint8_t* deviceRecord) {
    if (recording)
        calls.push_back("mousedata " + std::to_string(irq) + " " + std::to_string(mouseType) + " " +
                        std::to_string(reserved) + " " + hex2(portLow) + " " + std::to_string(two) +
                        (deviceRecord ? " record" : " null"));
}

uint32_t FakePlatform::VMD_Get_Version() {
    return vmdVersion;
}

void FakePlatform::VMD_Post_Absolute_Pointer_Message(uint32_t x, uint32_t y, uint32_t buttons) {
    if (recording)
        calls.push_back("post " + std::to_string(x) + " " + std::to_string(y) + " " + hex2(buttons));
}

uint32_t FakePlatform::Get_Sys_VM_Handle() {
    return sysVm;
}

driver::PmApiProc FakePlatform::Hook_Device_PM_API(uint16_t deviceId, driver::PmApiProc proc) {
    // Logs whether the procedure being installed is vmdOwnApi, as when the driver unhooks, or a
    // driver procedure. The previous procedure is returned so the caller can pass calls on to it.
    if (recording) calls.push_back("hook " + hex2(deviceId) + (proc == &vmdOwnApi ? " vmd" : " driver"));
    const driver::PmApiProc previous = mouseApi;
    mouseApi = proc;
    return previous;
}

uint32_t FakePlatform::Call_Priority_VM_Event(uint32_t boost, uint32_t vm, uint32_t flags,
                                              driver::EventCallback callback, uint32_t refData) {
    // The callback is named "point" or "release" by comparing it with the driver's two callbacks;
    // any other callback is named "other".
    const std::string which = callback == &driver::pointEventCallback     ? "point"
                              : callback == &driver::releaseEventCallback ? "release"
                                                                          : "other";
    if (recording) calls.push_back("schedule " + which);
    // Handles come from a counter, and the event is stored twice: in pending to be run, and in
    // scheduled to be inspected afterwards.
    const ScheduledEvent e{nextEvent_++, boost, vm, flags, refData, callback};
    pending.push_back(e);
    scheduled.push_back(e);
    return e.handle;
}

void FakePlatform::Save_Client_State(driver::ClientStateSaveArea& area) {
    static_assert(sizeof(driver::ClientRegisters) <= sizeof area);
    // Saves the client registers; Restore_Client_State copies them back, so changes made during
    // nested execution are undone.
    std::memcpy(&area, &client, sizeof client);
    clientSaved_ = true;
}

void FakePlatform::Restore_Client_State(const driver::ClientStateSaveArea& area) {
    // A restore must follow a save, and each save is used once.
    EXPECT_TRUE(clientSaved_);
    std::memcpy(static_cast<void*>(&client), &area, sizeof client);
    clientSaved_ = false;
}

void FakePlatform::Begin_Nest_Exec() {
    ++nestDepth_;
}

void FakePlatform::End_Nest_Exec() {
    // Exactly one level of nesting is expected when execution ends.
    EXPECT_EQ(nestDepth_, 1);
    --nestDepth_;
}

void FakePlatform::Simulate_Far_Call(uint16_t selector, uint32_t offset) {
    farCallSelector = selector;
    farCallOffset = offset;
}

void FakePlatform::Resume_Exec() {
    EXPECT_EQ(nestDepth_, 1) << "the event procedure runs only inside nested execution";
    char b[96];
    // EAX is logged in hex and the other registers in decimal, for example "proc 8001 16384 32768
    // 2 0 0".
    std::snprintf(b, sizeof b, "proc %X %u %u %u %u %u", client.eax, client.ebx, client.ecx, client.edx,
                  client.esi, client.edi);
    if (recording) calls.push_back(b);
}

void FakePlatform::VSD_Bell() {
    if (recording) calls.push_back("bell");
}

bool FakePlatform::_SHELL_PostMessage(uint32_t hwnd, uint32_t msg, uint16_t wParam, uint32_t lParam,
                                      driver::PostMessageCallback callback, uint32_t refData) {
    // Messages from the driver are expected to carry no parameters and no callback.
    EXPECT_EQ(wParam, 0);
    EXPECT_EQ(lParam, 0u);
    EXPECT_EQ(callback, nullptr);
    EXPECT_EQ(refData, 0u);
    if (recording) calls.push_back("message " + std::to_string(hwnd) + " " + std::to_string(msg));
    return true;
}

int32_t FakePlatform::_RegOpenKey(driver::HKEY key, const char* subKey, driver::HKEY* result) {
    if (recording) calls.push_back(std::string("regopen ") + subKey);
    // Only the one subkey under HKEY_LOCAL_MACHINE opens, and only while keyExists is set. Any
    // other key reports file-not-found.
    if (key != driver::HKEY_LOCAL_MACHINE || std::string(subKey) != "SOFTWARE\\Korvalen" || !keyExists)
        return driver::ERROR_FILE_NOT_FOUND;
    *result = kKeyHandle;
    return driver::ERROR_SUCCESS;
}

int32_t FakePlatform::_RegQueryValueEx(driver::HKEY key, const char* name, uint32_t*, uint32_t* type,
                                       uint8_t* data, uint32_t* size) {
    if (recording) calls.push_back(std::string("regquery ") + name);
    if (key != kKeyHandle) return driver::ERROR_FILE_NOT_FOUND;
    const auto it = values.find(name);
    if (it == values.end()) return driver::ERROR_FILE_NOT_FOUND;
    // A value that does not fit returns ERROR_MORE_DATA and leaves the type, size and buffer
    // untouched.
    if (it->second.data.size() > *size) return driver::ERROR_MORE_DATA;
    *type = it->second.type;
    *size = uint32_t(it->second.data.size());
    std::memcpy(data, it->second.data.data(), it->second.data.size());
    return driver::ERROR_SUCCESS;
}

int32_t FakePlatform::_RegSetValueEx(driver::HKEY key, const char* name, uint32_t, uint32_t type,
                                     const uint8_t* data, uint32_t size) {
    if (recording)
        calls.push_back(std::string("regset ") + name + (type == driver::REG_SZ ? " sz " : " bin ") +
                        std::to_string(size));
    if (key != kKeyHandle) return driver::ERROR_FILE_NOT_FOUND;
    // Overwrites any earlier value of the same name and keeps the type the driver passed.
    values[name] = {type, std::vector<uint8_t>(data, data + size)};
    return driver::ERROR_SUCCESS;
}

int32_t FakePlatform::_RegCloseKey(driver::HKEY) {
    if (recording) calls.push_back("regclose");
    return driver::ERROR_SUCCESS;
}

void FakePlatform::vmdOwnApi(uint32_t, driver::ClientRegisters& client) {
    // Only the function number in the low word of EAX is logged, so 0x12340003 logs as "vmd-api
    // 3".
    if (current) current->calls.push_back("vmd-api " + std::to_string(client.eax & 0xFFFF));
}

}  // namespace kv::test
