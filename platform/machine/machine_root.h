#pragma once
// The machine root: one directory that holds all run-time state of the emulated PC.
//   registry.db        the registry (SQLite)
//   dosdevices/comN    symbolic links to the serial devices, as Wine keeps them
//   windows/           the Windows folder (windows/Cursors/Blank.cur)
//   run/               sockets, pid files and window registrations
#include <filesystem>

namespace kv::machine {

// KORVALEN_ROOT, else $XDG_STATE_HOME/korvalen, else ~/.local/state/korvalen.
std::filesystem::path rootPath();

// Creates the root and its folders (owner-only permissions) when missing; returns the root.
std::filesystem::path ensureRoot();

std::filesystem::path registryFile();
std::filesystem::path dosDevicesDir();
std::filesystem::path windowsDir();
std::filesystem::path runDir();

// dosdevices/comN for a COM port number (1-based).
std::filesystem::path comLink(int n);

// The device a COM name ("COM1", case-insensitive) stands for, following its link; empty when
// the name is not "COM" followed by digits. Never builds a path from anything else.
std::filesystem::path comDevice(const std::string& comName);

}  // namespace kv::machine
