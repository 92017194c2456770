#pragma once
// A Wayland desktop of its own for one test: a headless sway (no screen, no input devices, drawn
// in memory) with an output of the given size and a configuration of the test's own, in a fresh
// runtime folder. Stopped when the object goes. sway refuses to run as root: a test run as root
// first becomes an unprivileged user (unprivileged_user.h).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace kv::test {

class SwayDisplay {
public:
    explicit SwayDisplay(int width = 1024, int height = 768);
    ~SwayDisplay();
    SwayDisplay(const SwayDisplay&) = delete;
    SwayDisplay& operator=(const SwayDisplay&) = delete;

    // False (with why()) when sway is missing or did not start.
    bool running() const { return !socket_.empty(); }
    const std::string& why() const { return why_; }
    // The Wayland socket ("wayland-1") in the runtime folder.
    const std::string& socket() const { return socket_; }
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR and SWAYSOCK of this desktop, as "NAME=value".
    std::vector<std::string> environment() const;
    // Sets them in this process and unsets DISPLAY, so that the programs it starts use this
    // desktop and no other.
    void exportEnvironment() const;

    // swaymsg -t TYPE: sway's answer (JSON), "" when it gives none.
    std::string query(const std::string& type) const;
    // Runs a sway command (swaymsg COMMAND); false when sway refuses it.
    bool command(const std::string& text) const;
    // A picture of the whole output (grim), as a PNG file; false when it cannot be taken.
    bool picture(const std::filesystem::path& png) const;
    // Ends sway (its clients lose their connection), keeping the runtime folder; restart() starts
    // it again there and returns once it answers on the same socket (false when it did not).
    void stop();
    bool restart();

private:
    void start();
    std::filesystem::path program_;
    std::filesystem::path dir_;  // XDG_RUNTIME_DIR: the sockets, the configuration, sway's log
    std::unique_ptr<ChildProcess> sway_;
    std::string socket_;
    std::filesystem::path ipc_;
    std::string why_;
};

}  // namespace kv::test
