#pragma once
// The device-file back end that talks to the driver host's socket (run/KV.VXD).
#include <filesystem>
#include <memory>

#include "platform/devfile/device_file.h"
#include "platform/devfile/socket_path.h"

namespace kv::devfile {

enum class ConnectResult { Opened, NoHost, Refused, NoAnswer };

// Connects to the socket at path; on Opened, connection holds the open handle. NoHost: nothing
// listens there (no driver host runs). Refused: a host runs but did not open the device for us.
ConnectResult connectToHost(const std::filesystem::path& path,
                            std::unique_ptr<win32::DeviceConnection>& connection);

}  // namespace kv::devfile
