#pragma once
// What the serial-line tests share: a list of the kernel's active consoles of the test's own
// (the seam KV_ACTIVE_CONSOLES), and a comparison of two terminals' settings.
#include <termios.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/seam_guard.h"

namespace kv::test {

// A temporary folder holding the list of active consoles, named by KV_ACTIVE_CONSOLES for the
// object's life; the folder goes with it. The list starts as "tty0".
class ActiveConsoles {
public:
    ActiveConsoles();
    ~ActiveConsoles();
    ActiveConsoles(const ActiveConsoles&) = delete;
    ActiveConsoles& operator=(const ActiveConsoles&) = delete;

    // Replaces the list: device names as the kernel writes them ("tty0 ttyS0", "pts/3").
    void set(const std::string& names);
    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& list() const { return list_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path list_;
    std::optional<EnvGuard> env_;
};

// Whether two terminal settings are the same: flags, both speeds and every control character.
bool sameTerminalSettings(const termios& a, const termios& b);

}  // namespace kv::test
