#pragma once
// The driver loaded for device-file opens while no driver host runs, as the platform loads a
// driver that is not loaded yet: no pointer-device record, so configuration stays 0, no port or
// IRQ is owned and requests are answered without reaching hardware. It lives in this process
// from the first open handle until the last one closes.
#include <memory>

#include "platform/devfile/device_file.h"

namespace kv::devfile {

// Opens a handle on the private instance (loading it first); null when it cannot load.
std::unique_ptr<win32::DeviceConnection> openPrivateInstance();

}  // namespace kv::devfile
