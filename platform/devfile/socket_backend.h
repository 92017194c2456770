#pragma once
// The device-file back end that talks to the driver host's socket (run/KV.VXD).
#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "platform/devfile/device_file.h"
#include "platform/devfile/socket_path.h"

namespace kv::devfile {

enum class ConnectResult { Opened, NoHost, Refused, NoAnswer, Stranger };

// Connects to the socket at path; on Opened, connection holds the open handle. NoHost: nothing
// listens there (no driver host runs). Refused: a host runs but did not open the device for us.
// Stranger: what listens there runs as another user than the root's owner (its uid in *stranger): nothing was
// sent to it and nothing it says is taken.
ConnectResult connectToHost(const std::filesystem::path& path,
                            std::unique_ptr<win32::DeviceConnection>& connection, uid_t* stranger = nullptr);

// Connects to the host at path as connectToHost() does (the same checks of the peer), reads the
// open's answer whatever it is, and asks the host itself for a restart of the emulated PC (a
// host-level request, not a control code of the driver). Opened when the host took the request.
// The one line on standard error that says a stranger's socket was refused.
void reportStranger(uid_t uid);

ConnectResult requestHostRestart(const std::filesystem::path& path, uid_t* stranger = nullptr);

}  // namespace kv::devfile
