/*
 * Stands in for the platform services the driver calls: port I/O mapped onto a serial::TtyUart per
 * COM port, one virtualised IRQ, a queue of priority events, client register save and restore, and
 * far calls to the pointer driver. It also handles registry writes and shell messages, logging
 * each to the JsonLog. A line is created on the driver's first access to its COM base and opened
 * at once, and releaseHardware closes and drops them all. serviceInterrupts drives the IRQ handler
 * while a UART has an interrupt pending. Chip type and VxdInit writes are grouped into
 * initialisation reports, logged once the store has settled them.
 */
#include "platform/host/host_platform.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/com_ports.h"
#include "common/settings.h"
#include "common/uart_registers.h"
#include "common/value_names.h"
#include "driver/decoder.h"
#include "platform/machine/machine_root.h"
#include "platform/serial/terminal_kind.h"

namespace kv::host {

using namespace kv::driver;

namespace {

// The virtual mouse device's own protected-mode API: the pointer driver's calls end here.
void vmdOwnPmApi(uint32_t, ClientRegisters&) {}

// Closing reason used by releaseHardware; the onClosing handler compares against it to tell an
// unload from a line that was lost.
constexpr const char* kUnloaded = "driver unloaded";
// Refusal reason from resolveLine; reopenLines matches the remembered line error against it.
constexpr const char* kHeldBack =
    "the link names a pseudo-terminal that was lost: not taken again by its number; waiting for the link to "
    "be "
    "made anew";

}  // namespace

// Gives 0 for a base that is no known COM port's.
int comNumberOfBase(uint16_t base) {
    const auto port = comPortByBase(base);
    return port ? port->number : 0;
}

HostPlatform::HostPlatform(HostOptions options, JsonLog& log, PointerSink* pointer)
    : options_(options), log_(log), pointer_(pointer) {
    pmApi_[kVmdDeviceId] = &vmdOwnPmApi;
    // Logs only the first deferral until a flush succeeds or the registry is finished, but
    // forwards every one to onRegistryDeferred.
    registry_.onDeferred = [this] {
        if (!registryDeferred_)
            log_.write("registry", {{"event", std::string("deferred")},
                                    {"reason", std::string("locked by another writer")}});
        registryDeferred_ = true;
        if (onRegistryDeferred) onRegistryDeferred();
    };
    registry_.onFailed = [this](const std::string& name, const std::string& reason) {
        log_.write("registry", {{"event", std::string("failed")}, {"name", name}, {"reason", reason}});
    };
}

HostPlatform::~HostPlatform() {
    releaseHardware();
}

// ---- serial lines ----

serial::TtyUart* HostPlatform::findUart(uint16_t base) {
    // Without the hardware option every port resolves to no line and no fault is reported. With
    // it, an unknown base is reported once per load, since releaseHardware clears
    // portFaultReported_.
    int com = options_.hardware ? comNumberOfBase(base) : 0;
    if (!com) {
        if (options_.hardware && !portFaultReported_) {
            portFaultReported_ = true;
            char text[8];
            std::snprintf(text, sizeof text, "%04X", unsigned(base));
            configurationFault(
                "Port", base,
                std::string("the driver's I/O port ") + text +
                    " (\"Port\") is no COM port's (3F8 COM1, 2F8 COM2, 3E8 COM3, 2E8 COM4): the "
                    "driver reaches no serial line");
        }
        return nullptr;
    }
    auto& slot = uarts_[com];
    // A line is made and opened only on the first access to its COM number. A line that later
    // fails or closes stays in uarts_ and is retried by reopenLines, not here.
    if (!slot) {
        std::string name = "COM" + std::to_string(com);
        // The UART asks resolveLine for its device at each open.
        slot = std::make_unique<serial::TtyUart>([this, com] { return resolveLine(com); });
        serial::TtyUart* uart = slot.get();
        uart->onClosing = [this, com, uart](int fd, const std::string& reason) {
            // Gone from under us (a hang-up): a pseudo-terminal's number is not taken again.
            if (reason != kUnloaded) follow_[com].lost = true;
            log_.write("serial", {{"event", std::string("closed")},
                                  {"com", "COM" + std::to_string(com)},
                                  {"device", uart->device().string()},
                                  {"reason", reason}});
            // Held buttons are sent up so none stays down after the line closes.
            releaseButtons("line closed");
            if (onLineClosing) onLineClosing(com, fd);
        };
        uart->onSettingFailed = [this, com, uart](const std::string& what) {
            log_.write("serial", {{"event", std::string("setting failed")},
                                  {"com", "COM" + std::to_string(com)},
                                  {"device", uart->device().string()},
                                  {"reason", what}});
        };
        openLine(com, *uart, false);
    }
    lastBase_ = base;
    lastUart_ = slot.get();
    return slot.get();
}

// quiet is false on a line's first open, which logs every failure, and true from reopenLines,
// which logs only a changed reason. A failure reports fd -1 to onLineClosing. Success forgets the
// error and clears the lost mark that resolveLine set.
bool HostPlatform::openLine(int com, serial::TtyUart& uart, bool quiet) {
    std::string name = "COM" + std::to_string(com);
    if (const auto opened = uart.open(); !opened) {
        // A device that must not be used is always named; a missing one only once, as retries
        // find it missing again.
        std::string& last = lastLineError_[com];
        if (!quiet || opened.why != last) {
            log_.write("serial", {{"event", std::string(opened.refused() ? "refused" : "unavailable")},
                                  {"com", name},
                                  {"device", uart.device().string()},
                                  {"reason", opened.why}});
            last = opened.why;
        }
        if (onLineClosing) onLineClosing(com, -1);
        return false;
    }
    lastLineError_.erase(com);
    follow_[com].lost = false;
    log_.write("serial", {{"event", std::string("opened")},
                          {"com", name},
                          {"device", uart.device().string()},
                          {"low_latency", uart.lowLatency().describe()}});
    if (onLineOpened) onLineOpened(com, uart);
    return true;
}

serial::TtyUart::Resolved HostPlatform::resolveLine(int com) {
    const auto link = machine::comLinkState(com);
    // No link: all three parts empty.
    if (!link) return {{}, {}, {}};
    // For example, after a link to /dev/pts/5 hung up, lost is set. Each reopen is refused with
    // kHeldBack while the link is unchanged, and only a link made anew (sameLinkAs false) is
    // tried.
    LineFollow& follow = follow_[com];
    // A pseudo-terminal has no identity but its number, which the next terminal opened anywhere
    // gets once its owner has gone: after the line was lost (or could not be opened) it is
    // followed only through a link made anew, never by the number the old link still names.
    if (follow.lost && follow.tried && follow.tried->sameLinkAs(*link) &&
        serial::isPseudoTerminal(link->device))
        return {link->device, kHeldBack, {}};
    // The link is remembered for the next comparison, and openLine clears lost only on success, so
    // a link that failed to open is held back as well.
    follow.tried = link;
    follow.lost = true;  // until the open succeeds
    // A pseudo-terminal made after its link is refused: the link was made for an earlier one.
    return {link->device, {}, {link->changed}};
}

// Retries every closed line quietly and gives true only when each opened, so true when there are
// no lines. logHeld forgets a remembered kHeldBack error so that reason is logged again.
bool HostPlatform::reopenLines(bool logHeld) {
    bool all = true;
    for (auto& [com, uart] : uarts_) {
        if (uart->isOpen()) continue;
        if (logHeld && lastLineError_[com] == kHeldBack) lastLineError_.erase(com);
        if (!openLine(com, *uart, true)) all = false;
    }
    return all;
}

// Logs the fault with its fix, and passes one sentence naming the key it lives under to
// onConfigurationFault.
void HostPlatform::configurationFault(const char* value, int64_t number, const std::string& why) {
    static constexpr const char* kFix =
        "name the controller's port with kvreg port COMn DEVICE (or choose it on the control panel's "
        "Configure tab), then restart kvd (systemctl --user reload kvd)";
    log_.write("config", {{"value", std::string(value)}, {"number", number}, {"reason", why}, {"fix", kFix}});
    if (onConfigurationFault)
        onConfigurationFault(why + " under HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen: " + kFix);
}

void HostPlatform::releaseHardware() {
    // Cleared so the next load reports a bad port or IRQ again.
    portFaultReported_ = irqFaultReported_ = false;
    // Lines given back here were ours to the end: the next load opens their links again. A line
    // lost before stays waiting for its link to be made anew.
    for (auto& [com, uart] : uarts_)
        if (uart->isOpen()) follow_.erase(com);
    // Closing with kUnloaded leaves the lost marks alone; uarts_ is emptied so the next access
    // makes and opens new lines.
    for (auto& [com, uart] : uarts_) uart->close(kUnloaded);
    lastUart_ = nullptr;
    uarts_.clear();
    lastLineError_.clear();
}

uint8_t HostPlatform::In_Byte(uint16_t port) {
    uint8_t offset = 0;
    serial::TtyUart* uart = uartFor(port, offset);
    return uart ? uart->read(offset) : 0xFF;  // nothing answers: the ISA bus floats high
}

void HostPlatform::Out_Byte(uint16_t port, uint8_t value) {
    uint8_t offset = 0;
    if (serial::TtyUart* uart = uartFor(port, offset)) uart->write(offset, value);
}

// ---- VPICD ----

uint32_t HostPlatform::VPICD_Virtualize_IRQ(const VpicdIrqDescriptor& descriptor) {
    // Fails with handle 0 for a number above 15 or a missing handler. irqFaultReported_ is set
    // even without the hardware option, so at most one IRQ fault is reported per load.
    const unsigned number = descriptor.VID_IRQ_Number;
    if (number > 15 || !descriptor.VID_Hw_Int_Proc) {
        // A missing or text "IRQ" reads as the bytes of the value before it (those of "Port").
        if (options_.hardware && !irqFaultReported_)
            configurationFault(
                "IRQ", number,
                "the driver cannot take IRQ " + std::to_string(number) +
                    " (\"IRQ\"): an IRQ is 0..15, stored as the bytes 00 NN (a missing, empty or "
                    "text value reads as another number); no touch reaches the driver");
        irqFaultReported_ = true;
        return 0;
    }
    // Only one IRQ is held at a time: a second Virtualize before Force_Default_Behavior fails.
    if (irqHandle_ && irq_.VID_Hw_Int_Proc) {  // taken, and we share with nobody else
        if (options_.hardware && !irqFaultReported_)
            configurationFault("IRQ", number,
                               "the driver cannot take IRQ " + std::to_string(number) +
                                   " (\"IRQ\"): another driver holds it; no touch reaches the driver");
        irqFaultReported_ = true;
        return 0;
    }
    irq_ = descriptor;
    // Never 0, so 0 can mean failure: IRQ 4 gives 0x104. The IRQ starts masked, and
    // serviceInterrupts calls nothing until VPICD_Physically_Unmask.
    irqHandle_ = 0x100u | descriptor.VID_IRQ_Number;
    irqMasked_ = true;
    return irqHandle_;
}

void HostPlatform::VPICD_Physically_Unmask(uint32_t h) {
    // Handles other than the held one are ignored.
    if (h == irqHandle_) irqMasked_ = false;
}
void HostPlatform::VPICD_Physically_Mask(uint32_t h) {
    if (h == irqHandle_) irqMasked_ = true;
}
void HostPlatform::VPICD_Phys_EOI(uint32_t) {}
void HostPlatform::VPICD_Force_Default_Behavior(uint32_t h) {
    // Gives the IRQ back, so a later Virtualize can take one.
    if (h != irqHandle_) return;
    irq_ = {};
    irqHandle_ = 0;
    irqMasked_ = true;
}

void HostPlatform::serviceInterrupts() {
    // Each waiting byte raises the interrupt once; a service that does not claim it ends the round.
    for (int guard = 0; guard < 1 << 20; ++guard) {
        serial::TtyUart* pending = nullptr;
        for (auto& [com, uart] : uarts_)
            if (uart->interruptPending()) pending = uart.get();
        // Only whether some line is pending matters, since the handler gets the IRQ handle and not
        // the line. The round also ends while the IRQ is masked or has no handler, and the guard
        // caps a handler that keeps claiming at 2^20 rounds.
        if (!pending || irqMasked_ || !irq_.VID_Hw_Int_Proc) return;
        bool claimed = irq_.VID_Hw_Int_Proc(irqHandle_);
        runPendingEvents();
        reportInitialisation();
        if (!claimed) return;
    }
}

// ---- VMD ----

void HostPlatform::VMD_Set_Mouse_Data(uint8_t irq, uint8_t mouseType, uint32_t, uint8_t portLow, uint32_t,
                                      uint8_t*) {
    log_.write("mouse", {{"irq", irq}, {"type", mouseType}, {"portLow", portLow}});
}

void HostPlatform::VMD_Post_Absolute_Pointer_Message(uint32_t x, uint32_t y, uint32_t buttons) {
    // Kept so releaseButtons can repeat the last position with no buttons.
    postButtons_ = buttons;
    postX_ = x;
    postY_ = y;
    log_.write("post", {{"x", x}, {"y", y}, {"buttons", buttons}});
    if (pointer_) pointer_->post(x, y, buttons);
}

// ---- VMM ----

PmApiProc HostPlatform::Hook_Device_PM_API(uint16_t deviceId, PmApiProc proc) {
    // Returns the proc hooked before; for the virtual mouse device that is at first vmdOwnPmApi,
    // set in the constructor.
    PmApiProc previous = pmApi_[deviceId];
    pmApi_[deviceId] = proc;
    return previous;
}

void HostPlatform::registerPointerDriver() {
    // Calls whatever proc is hooked for the virtual mouse device, with the selector and offset
    // that Resume_Exec later recognises as the pointer driver's event procedure. Nothing happens
    // when it is null.
    PmApiProc api = pmApi_[kVmdDeviceId];
    if (!api) return;
    ClientRegisters regs{};
    regs.eax = 3;
    regs.ecx = kPointerDriverSelector;
    regs.edx = kPointerDriverOffset;
    api(kSysVm, regs);
}

uint32_t HostPlatform::Call_Priority_VM_Event(uint32_t, uint32_t vmHandle, uint32_t, EventCallback callback,
                                              uint32_t refData) {
    // A null callback schedules nothing and gives handle 0; handles skip 0 when the counter wraps.
    if (!callback) return 0;
    uint32_t handle = nextEventHandle_++;
    if (nextEventHandle_ == 0) nextEventHandle_ = 1;
    events_.push_back({handle, vmHandle, callback, refData});
    return handle;
}

void HostPlatform::runPendingEvents() {
    // An event may schedule another; a bound keeps a faulty chain from holding the thread.
    for (int guard = 0; guard < 10000 && !events_.empty(); ++guard) {
        PendingEvent e = events_.front();
        events_.pop_front();
        e.callback(e.vm, e.refData, client_);
    }
}

// Save and restore copy client_ whole, so it must fit the save area.
static_assert(sizeof(ClientRegisters) <= sizeof(ClientStateSaveArea));

void HostPlatform::Save_Client_State(ClientStateSaveArea& area) {
    std::memcpy(area.words, &client_, sizeof client_);
}

void HostPlatform::Restore_Client_State(const ClientStateSaveArea& area) {
    std::memcpy(&client_, area.words, sizeof client_);
}

void HostPlatform::Simulate_Far_Call(uint16_t selector, uint32_t offset) {
    // Only recorded; Resume_Exec acts on the target.
    farSelector_ = selector;
    farOffset_ = offset;
}

void HostPlatform::Resume_Exec() {
    if (farSelector_ == kPointerDriverSelector && farOffset_ == kPointerDriverOffset) {
        // The system VM's pointer driver's event procedure.
        const uint32_t flags = client_.eax;
        // eventButtons_ follows the down and up flags: LeftDown sets its bit and a later LeftUp
        // clears it, so releaseButtons knows what is held.
        eventButtons_ |= flags & (kMouseLeftDown | kMouseRightDown);
        if (flags & kMouseLeftUp) eventButtons_ &= ~kMouseLeftDown;
        if (flags & kMouseRightUp) eventButtons_ &= ~kMouseRightDown;
        log_.write("event", {{"flags", client_.eax}, {"x", client_.ebx}, {"y", client_.ecx}});
        if (pointer_) pointer_->event(client_.eax, client_.ebx, client_.ecx);
    } else {
        // Any other target is only logged.
        log_.write("farcall", {{"selector", farSelector_}, {"offset", farOffset_}});
    }
}

// ---- registry ----

int32_t HostPlatform::_RegSetValueEx(HKEY key, const char* name, uint32_t, uint32_t type, const uint8_t* data,
                                     uint32_t size) {
    // A controller initialisation starts with its chip type and ends with its outcome.
    if (name && settings::ChipType.named(name)) {
        // initsStarted_ counts chip type writes. The first write's position is taken only when
        // every started initialisation has been reported, so several starts before one report
        // share the earliest.
        if (initsStarted_ == initsReported_) initFirstWrite_ = registry_.lastWrite();
        ++initsStarted_;
    }
    // An undecodable VxdInit becomes an empty string, which reportInitialisation counts as no
    // success.
    if (name && settings::VxdInit.named(name) && data)
        lastVxdInit_ =
            settings::VxdInit.decode(registry::Value{type, std::vector<uint8_t>(data, data + size)})
                .value_or(std::string());
    return registry_.setValue(key, name, type, data, size);
}

void HostPlatform::reportInitialisation() {
    // All starts since the last report become one report, whose success is the last VxdInit
    // written.
    if (initsStarted_ == initsReported_) return;
    initsReported_ = initsStarted_;
    initReports_.push_back({initFirstWrite_, registry_.lastWrite(), lastVxdInit_ == reg::kInitSuccess});
    logStoredInitialisations();
    // Ended, but its values are not in the store yet: its result follows when they are.
    if (!initReports_.empty() && initReports_.back().lastWrite == registry_.lastWrite())
        log_.write("init", {{"result", std::string("Pending")}});
}

void HostPlatform::logStoredInitialisations() {
    // Reports leave in order and stop at the first whose last write the store has not settled.
    // Each is Success only when VxdInit said so and no write between its first and last failed.
    while (!initReports_.empty() && registry_.settled(initReports_.front().lastWrite)) {
        const InitReport r = initReports_.front();
        initReports_.pop_front();
        const bool stored = !registry_.failedBetween(r.firstWrite, r.lastWrite);
        log_.write("init", {{"result", r.success && stored ? std::string("Success") : std::string("Fail")}});
    }
}

bool HostPlatform::flushRegistry() {
    // The pending count is taken before the flush for the stored message, which is logged once per
    // deferral.
    const size_t before = registry_.pendingWrites();
    const bool done = registry_.flush();
    if (done && registryDeferred_) {
        registryDeferred_ = false;
        log_.write("registry", {{"event", std::string("stored")}, {"writes", int64_t(before)}});
    }
    logStoredInitialisations();
    return done;
}

void HostPlatform::finishRegistry(std::chrono::milliseconds wait) {
    // The deferral is cleared without a stored message.
    registry_.finish(wait);
    registryDeferred_ = false;
    logStoredInitialisations();
}

void HostPlatform::markDriverUnloaded() {
    HKEY key = 0;
    // Without the Korvalen key nothing is written.
    if (registry_.openKey(HKEY_LOCAL_MACHINE, reg::kKorvalenKey, &key) != ERROR_SUCCESS) return;
    const registry::Value fail = settings::VxdInit.encode(reg::kInitFail);
    registry_.setValue(key, settings::VxdInit.name(), fail.type, fail.data.data(),
                       uint32_t(fail.data.size()));
    registry_.closeKey(key);
}

void HostPlatform::releaseButtons(const std::string& cause) {
    // Event-procedure calls without a move: the buttons go up where the pointer is.
    for (auto [down, up] :
         {std::pair{kMouseLeftDown, kMouseLeftUp}, std::pair{kMouseRightDown, kMouseRightUp}}) {
        // Each held button gets an up event at 0, 0 and its bit cleared; a post with buttons is
        // repeated at its last position with none.
        if (!(eventButtons_ & down)) continue;
        eventButtons_ &= ~down;
        log_.write("event", {{"flags", up}, {"x", 0}, {"y", 0}, {"cause", cause}});
        if (pointer_) pointer_->event(up, 0, 0);
    }
    if (postButtons_ != kButtonNone) {
        postButtons_ = kButtonNone;
        log_.write("post", {{"x", postX_}, {"y", postY_}, {"buttons", kButtonNone}, {"cause", cause}});
        if (pointer_) pointer_->post(postX_, postY_, kButtonNone);
    }
}

// ---- VSD, SHELL ----

void HostPlatform::VSD_Bell() {
    log_.write("bell");
    if (ringBell) ringBell();
}

bool HostPlatform::_SHELL_PostMessage(uint32_t hwnd, uint32_t msg, uint16_t wParam, uint32_t lParam,
                                      PostMessageCallback callback, uint32_t refData) {
    // Without a postMessage handler the message counts as not delivered and the callback gets 0,
    // yet the call returns true.
    bool delivered = postMessage ? postMessage(hwnd, msg, wParam, lParam) : false;
    log_.write("message", {{"hwnd", hwnd}, {"msg", msg}, {"delivered", delivered ? 1 : 0}});
    if (callback) callback(delivered ? 1 : 0, refData);
    return postMessage ? delivered : true;
}

}  // namespace kv::host
