#pragma once
// The files of window registrations under run/windows/ in the machine root.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::win32::files {

struct WindowEntry {
    uint32_t hwnd = 0;
    pid_t pid = 0;
    uint64_t sequence = 0;  // registration time in nanoseconds; newer wins a lookup
    std::string className;
    std::string caption;
};

// Where the files are in the root (for messages and tests).
std::filesystem::path windowsRunDir();
std::filesystem::path socketPath(uint32_t hwnd);
std::filesystem::path entryPath(uint32_t hwnd);
// The socket reached through run/windows/ as checked and held (/proc/self/fd/N/HHHHHHHH.sock),
// for this process's own bind and connect: short whatever the root's path, and a folder swapped
// in since is not the one reached. Every file here is reached that way. Empty when the folder is
// missing or not safe.
std::filesystem::path heldSocketPath(uint32_t hwnd);

// Writes the entry file atomically (temporary file, then rename).
bool writeEntry(const WindowEntry& entry);
std::optional<WindowEntry> readEntry(uint32_t hwnd);
// Every entry file that parses, live or not.
std::vector<WindowEntry> listEntries();
void removeEntry(uint32_t hwnd);

// The owner process exists and its socket accepts a connection.
bool entryIsLive(const WindowEntry& entry);
// Removes entries whose socket nobody holds any more.
void sweepDeadEntries();

}  // namespace kv::win32::files
