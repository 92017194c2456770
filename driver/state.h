#pragma once
// The driver's one static state record, shared without locks by the interrupt service, the
// scheduled VM events and the control requests: every field is a byte or a 32-bit word (or a
// pointer where this host's addresses need one), written in one store.
#include <cstdint>

#include "driver/platform_services.h"
#include "driver/report_parser.h"

namespace kv::driver {

// The report parser's fields (streamPos, the status flags, the packet bytes, touchPhase, rawX and
// rawY) come from ReportParserState, so that the parser can be a pure step over them.
struct DriverState : ReportParserState {
    // Configuration.
    uint16_t port;                       // UART base; registry "Port" at load
    uint16_t irq;                        // registry "IRQ" at load
    uint8_t calX1, calX2, calY1, calY2;  // calibration bytes; load, codes 2 and 3
    uint8_t swap;                        // 1 = every touch is the right button
    uint8_t osVersion;                   // 0x95 selects the Windows 95 focus rule
    uint8_t baudDivisor;                 // divisor of the last speed search; 0 = none yet

    // User settings (control requests).
    uint8_t sound, longBeep, beepOnDown, beepOnPoint, beepOnUp;
    uint8_t rightClickOnce;
    uint32_t rightClickWindow, notifyWindow;
    uint8_t offsetEnable, offsetXNegative, offsetYNegative;
    uint32_t offsetX, offsetY;

    // Counters, never reset while loaded.
    uint32_t overrunCount, framingCount, penDownCount, penUpCount;

    // Pointer delivery.
    uint8_t downDelivered;
    uint32_t pointEvent, releaseEvent;  // pending event handles; 0 = none

    // Platform links.
    uint8_t* deviceRecord;  // the virtual mouse device's pointer-device record, or null
    uint32_t irqHandle;
    VpicdIrqDescriptor irqDescriptor;
    uint32_t sysVM;
    uint32_t focusVM;
    PmApiProc prevMouseApi;  // the procedure the hook passes calls on to
    uint8_t mouseApiHooked;  // 1 while the hook is installed (the previous procedure may be null)
    uint32_t eventProcSelector, eventProcOffset;

    // Controller exchange.
    uint8_t ackOk;
    uint8_t firmware[2];
    uint8_t cmdOpcode, cmdRegister, cmdValue;  // variable bytes of the next frame
    uint8_t txGaveUp;                          // the last transmitter wait ran out of its budget

    // Registry scratch, used by every registry access.
    HKEY regKey;
    uint32_t regType;
    uint8_t regData[4];
    uint32_t regSize;
};

extern DriverState driverState;
extern PlatformServices* platformServices;

inline DriverState& state() {
    return driverState;
}
inline PlatformServices& platform() {
    return *platformServices;
}

// Exactly 1 counts as on for every switch byte.
inline bool isOn(uint8_t flag) {
    return flag == 1;
}

}  // namespace kv::driver
