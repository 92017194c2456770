#pragma once
// Where the device file "\\.\KV.VXD" lives: the driver host's socket in the machine root. The
// client connects there, the driver host listens there (or systemd does, for it).
#include <filesystem>

namespace kv::devfile {

// run/KV.VXD in the machine root.
std::filesystem::path hostSocketPath();

}  // namespace kv::devfile
