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
// Codes 8 and 11: a window handle as a 32-bit little-endian record (0 = no window).
bool setDriverWindow(uint32_t code, win32::HWND hwnd);

// A window given to the driver (code 8 or 11) for as long as this object lives: the driver host
// keeps a registration for as long as the device-file handle that made it stays open, so a second
// copy of the program that ends takes only its own window with it.
class DriverWindowRegistration {
public:
    explicit DriverWindowRegistration(uint32_t code) : code_(code) {}
    ~DriverWindowRegistration();
    DriverWindowRegistration(const DriverWindowRegistration&) = delete;
    DriverWindowRegistration& operator=(const DriverWindowRegistration&) = delete;
    // Gives the window (0 withdraws it); opens the device again when the driver host was
    // restarted or had gone. True when the driver took it.
    bool set(win32::HWND hwnd);

private:
    uint32_t code_;
    win32::HANDLE device_ = win32::INVALID_HANDLE_VALUE;
};

}  // namespace kv::winapp
