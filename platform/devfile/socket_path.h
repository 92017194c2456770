#pragma once
// Where the device file "\\.\KV.VXD" lives: the driver host's socket in the machine root. The
// client connects there, the driver host listens there (or systemd does, for it).
#include <filesystem>

namespace kv::devfile {

// run/KV.VXD in the machine root: the name to show and to compare with what systemd bound.
std::filesystem::path hostSocketPath();

// The same socket reached through run/ as checked and held (see machine::heldPath), for connect
// and bind: a run/ swapped in later is not the one reached. Empty when the machine root or its
// run/ is not safe or missing.
std::filesystem::path hostSocketAddress();

}  // namespace kv::devfile
