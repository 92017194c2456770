#pragma once
// What kind of terminal a device is, for the devices a serial line must never take: the system
// console (/dev/console), the virtual terminals (/dev/tty0, /dev/ttyN), every device the kernel
// lists as an active console, and pseudo-terminals (followed only through a link made for them).
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kv::serial {

// Why the device named is a console by its name, following its links ("" when it is not).
std::string consoleByName(const std::filesystem::path& device);
// Why the device number is a console: /dev/console, /dev/tty, a virtual terminal, or one of the
// kernel's active consoles ("" when it is none).
std::string consoleByNumber(dev_t rdev);

// The list of the kernel's active consoles ("tty0 ttyS0"), /sys/class/tty/console/active; the
// environment's KV_ACTIVE_CONSOLES names another file (tests). Returns the path in effect.
std::filesystem::path activeConsoleList();

// Whether the device (by its links' last target, or by its device number when it exists) is a
// pseudo-terminal's terminal side (/dev/pts/N).
bool isPseudoTerminal(const std::filesystem::path& device);
bool isPseudoTerminalNumber(dev_t rdev);
// /dev/ptmx (and /dev/pts/ptmx): each open of it makes a new pseudo-terminal.
bool isPseudoTerminalMultiplexer(dev_t rdev);
// Whether the kernel files the character device under its terminals (/sys/dev/char/MAJ:MIN is of
// the tty class); nothing when it does not say (no such entry: pseudo-terminals, no /sys).
std::optional<bool> isTerminalClass(dev_t rdev);

}  // namespace kv::serial
