#include "driver/decoder.h"

#include "common/messages.h"
#include "common/protocol.h"
#include "driver/controller.h"
#include "driver/report_parser.h"
#include "driver/state.h"

namespace kv::driver {
namespace {

void postToWindow(uint32_t hwnd, uint32_t msg) {
    if (hwnd != 0) platform()._SHELL_PostMessage(hwnd, msg, 0, 0, nullptr, 0);
}

// The direct path is used when a DOS VM holds the focus under Windows 95 or when there is no
// hook on the virtual mouse device (and so no event procedure can be learned).
bool directPath() {
    const DriverState& s = state();
    if (s.osVersion == kOsWindows95 && s.focusVM != s.sysVM) return true;
    return s.mouseApiHooked != 1;
}

uint32_t scheduleEvent(EventCallback callback) {
    return platform().Call_Priority_VM_Event(Time_Critical_Boost, state().sysVM,
                                             PEF_Wait_For_STI | PEF_Always_Sched, callback, 0);
}

uint32_t currentX() {
    const DriverState& s = state();
    return pointerPosition(s.rawX, s.offsetEnable, s.offsetXNegative, s.offsetX);
}
uint32_t currentY() {
    const DriverState& s = state();
    return pointerPosition(s.rawY, s.offsetEnable, s.offsetYNegative, s.offsetY);
}

bool rightButton() {
    return isOn(state().swap) || isOn(state().rightClickOnce);
}

void useRightClickOnce() {
    DriverState& s = state();
    if (s.rightClickOnce == 0) return;
    s.rightClickOnce = 0;
    postToWindow(s.rightClickWindow, MSG_RIGHT_CLICK_DONE);
}

void postPointDirect() {
    DriverState& s = state();
    uint32_t buttons;
    if (s.touchPhase == kTouchAwaitsFirstPoint) {
        s.touchPhase = kTouchFirstPointMoved;  // the first point of a touch only moves the pointer
        buttons = kButtonNone;
    } else {
        s.touchPhase = kTouchSettled;
        if (rightButton()) {
            buttons = kButtonRight;
            useRightClickOnce();
        } else {
            buttons = kButtonLeft;
        }
    }
    platform().VMD_Post_Absolute_Pointer_Message(currentX(), currentY(), buttons);
}

void deliverTouchDown() {
    DriverState& s = state();
    ++s.penDownCount;
    if (isOn(s.sound) && isOn(s.beepOnDown)) {
        if (isOn(s.longBeep))
            platform().VSD_Bell();
        else
            postToWindow(s.notifyWindow, MSG_TOUCH_SOUND);
    }
}

void deliverRelease() {
    DriverState& s = state();
    ++s.penUpCount;
    if (isOn(s.sound) && isOn(s.beepOnUp)) platform().VSD_Bell();
    if (directPath()) {
        // The release goes where the touch really ended, without the cursor offset.
        platform().VMD_Post_Absolute_Pointer_Message(s.rawX << kRawScaleShift, s.rawY << kRawScaleShift,
                                                     kButtonNone);
    } else if (s.releaseEvent == 0) {
        s.releaseEvent = scheduleEvent(&releaseEventCallback);
    }
}

void deliverPoint() {
    DriverState& s = state();
    if (directPath())
        postPointDirect();
    else if (s.pointEvent == 0)
        s.pointEvent = scheduleEvent(&pointEventCallback);
    // A pending point event reads rawX/rawY when it runs and so delivers the newest point.
}

void deliver(Report report) {
    switch (report) {
        case Report::kNone:
            break;
        case Report::kTouchDown:
            deliverTouchDown();
            break;
        case Report::kPoint:
            deliverPoint();
            break;
        case Report::kRelease:
            deliverRelease();
            break;
        case Report::kReinit:
            // Runs here, inside the interrupt service: nothing is decoded until it is done.
            initializeController();
            break;
    }
}

// Calls into the system VM's pointer driver happen inside nested execution, with the client
// state saved before and restored after.
class NestedExecution {
public:
    NestedExecution() {
        platform().Save_Client_State(saved_);
        platform().Begin_Nest_Exec();
    }
    ~NestedExecution() {
        platform().End_Nest_Exec();
        platform().Restore_Client_State(saved_);
    }
    NestedExecution(const NestedExecution&) = delete;
    NestedExecution& operator=(const NestedExecution&) = delete;

private:
    ClientStateSaveArea saved_;
};

void callEventProc(ClientRegisters& client, uint32_t flags) {
    client.eax = flags;
    platform().Simulate_Far_Call(uint16_t(state().eventProcSelector), state().eventProcOffset);
    platform().Resume_Exec();
}

}  // namespace

uint32_t pointerPosition(uint32_t raw, uint8_t enable, uint8_t negative, uint32_t offset) {
    const uint64_t scaled = uint64_t(raw) << kRawScaleShift;
    if (!isOn(enable)) return uint32_t(scaled);
    if (isOn(negative)) return scaled > offset ? uint32_t(scaled - offset) : 0;
    const uint64_t sum = scaled + offset;
    return sum > 65535 ? 65535 : uint32_t(sum);
}

void decodeByte(uint8_t byte) {
    DriverState& s = state();
    const ParseStep step = parseReportByte(s, byte);
    // Stored before delivery: a re-initialisation or an event run at once sees the packet done.
    static_cast<ReportParserState&>(s) = step.state;
    deliver(step.report);
}

void pointEventCallback(uint32_t, uint32_t, ClientRegisters& client) {
    DriverState& s = state();
    if (s.eventProcSelector != 0) {
        const NestedExecution nested;
        client.ebx = currentX();
        client.ecx = currentY();
        client.edx = kMouseButtons;
        client.esi = 0;
        client.edi = 0;
        s.downDelivered = 1;
        callEventProc(client, kMouseMove | kMouseAbsolute);
        if (s.touchPhase == kTouchAwaitsFirstPoint) {
            s.touchPhase = kTouchSettled;  // the button goes down where the move put the pointer
            callEventProc(client, rightButton() ? kMouseRightDown : kMouseLeftDown);
        }
    }
    s.pointEvent = 0;
    if (isOn(s.sound) && isOn(s.beepOnPoint)) platform().VSD_Bell();
}

void releaseEventCallback(uint32_t, uint32_t, ClientRegisters& client) {
    DriverState& s = state();
    if (s.eventProcSelector != 0) {
        const NestedExecution nested;
        client.ebx = 0;
        client.ecx = 0;
        client.edx = kMouseButtons;
        client.esi = 0;
        client.edi = 0;
        if (rightButton()) {
            s.downDelivered = 0;
            callEventProc(client, kMouseRightUp);
        } else if (s.downDelivered == 1) {
            s.downDelivered = 0;
            callEventProc(client, kMouseLeftUp);
        } else {
            // The touch's point never reached the event procedure: make it a click.
            callEventProc(client, kMouseLeftDown);
            callEventProc(client, kMouseLeftUp);
        }
    }
    s.releaseEvent = 0;
    useRightClickOnce();
}

void mouseApiHook(uint32_t vmHandle, ClientRegisters& client) {
    DriverState& s = state();
    switch (client.eax & 0xFFFF) {
        case 3:  // the pointer driver registers its event procedure
            s.eventProcOffset = client.edx & 0xFFFF;
            s.eventProcSelector = client.ecx & 0xFFFF;
            break;
        case 4:  // the pointer focus moves to the VM in EBX
            s.focusVM = client.ebx;
            break;
        default:
            break;
    }
    if (s.prevMouseApi) s.prevMouseApi(vmHandle, client);
}

void setDeviceFocus(uint16_t deviceId, uint32_t vmHandle) {
    if (deviceId == kUndefinedDeviceId || deviceId == kVmdDeviceId) state().focusVM = vmHandle;
}

}  // namespace kv::driver
