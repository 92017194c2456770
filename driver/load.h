#pragma once
// Load, unload and the stop routine.
#include <cstdint>

namespace kv::driver {

// The load sequence of Sys_Dynamic_Device_Init; false when the driver must not stay loaded.
bool loadDriver(uint8_t* deviceRecord);
// Sys_Dynamic_Device_Exit: the IRQ, when one was taken, is masked and given back.
void unloadDriver();

}  // namespace kv::driver
