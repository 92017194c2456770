#pragma once
// Control requests from user programs (the device file's DeviceIoControl codes 0..13).
#include <cstdint>

#include "driver/kv_driver.h"

namespace kv::driver {

// Handles one request; returns its status (kStatusSuccess when handled).
uint32_t handleControlRequest(const DIOCParams& request);

}  // namespace kv::driver
