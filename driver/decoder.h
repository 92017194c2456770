#pragma once
// The report decoder and pointer delivery: runs each received byte through the report parser
// and turns what it reports into pointer moves and button events, directly through the virtual
// mouse device or through the system pointer driver's event procedure.
#include <cstdint>

#include "driver/platform_services.h"

namespace kv::driver {

// Pointer-driver event flags (client EAX of the event procedure).
inline constexpr uint32_t kMouseMove = 0x0001;
inline constexpr uint32_t kMouseAbsolute = 0x8000;
inline constexpr uint32_t kMouseLeftDown = 0x0002;
inline constexpr uint32_t kMouseLeftUp = 0x0004;
inline constexpr uint32_t kMouseRightDown = 0x0008;
inline constexpr uint32_t kMouseRightUp = 0x0010;
inline constexpr uint32_t kMouseButtons = 2;

inline constexpr uint8_t kOsWindows95 = 0x95;
inline constexpr uint8_t kRawScaleShift = 6;  // 10-bit raw coordinates to 0..65535

// Runs in interrupt context for each good received byte.
void decodeByte(uint8_t byte);

// The scaled position of a raw coordinate with the cursor offset applied, clamped to 0..65535.
uint32_t pointerPosition(uint32_t raw, uint8_t enable, uint8_t negative, uint32_t offset);

// The scheduled events of the event path (run later in the system VM).
void pointEventCallback(uint32_t vmHandle, uint32_t refData, ClientRegisters& client);
void releaseEventCallback(uint32_t vmHandle, uint32_t refData, ClientRegisters& client);

// The hook on the virtual mouse device's protected-mode API.
void mouseApiHook(uint32_t vmHandle, ClientRegisters& client);

// Focus tracking for the Set_Device_Focus control message.
void setDeviceFocus(uint16_t deviceId, uint32_t vmHandle);

}  // namespace kv::driver
