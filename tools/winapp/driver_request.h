#pragma once
// One request to the driver, as the programs beside the control panel send it: open the device
// file, send the code with its record, close.
#include <cstdint>
#include <span>

#include "platform/devfile/device_file.h"
#include "platform/winmsg/window_messages.h"

namespace kv::winapp {

// True when the driver opened and answered with status 0.
bool sendDriverRequest(uint32_t code, std::span<const uint8_t> in = {});
// Codes 8 and 11: a window handle as a 32-bit little-endian record (0 = no window). The driver
// keeps it after the device file is closed, until the next registration of the same code.
bool setDriverWindow(uint32_t code, win32::HWND hwnd);

}  // namespace kv::winapp
