#pragma once
// kvd under systemd: the device file's listening socket handed over by socket activation (the
// first open of "\\.\KV.VXD" starts kvd) and the notifications that tell systemd how kvd is.
#include <filesystem>

namespace kv::kvd {

// The listening socket passed for the device file (LISTEN_FDS for this process), or -1 when kvd
// was started without one. Throws SystemError when what was passed is not a listening
// stream socket bound at expectedPath, where programs look for the device file.
int activatedDeviceSocket(const std::filesystem::path& expectedPath);

// Tells systemd that kvd serves the device file; nothing when systemd did not start kvd.
void notifyReady();

}  // namespace kv::kvd
