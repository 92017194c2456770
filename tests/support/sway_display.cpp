/*
 * Starts a headless sway in a fresh mode-0700 runtime folder with a generated configuration, then
 * waits until it answers on its IPC socket. The constructor, restart() and the destructor share
 * start() and stop(). socket_ is the running flag and is set only once sway has answered. ipc_
 * feeds query() and command() through swaymsg, while environment() and picture() hand the same
 * folder and sockets to other programs.
 */
#include "tests/support/sway_display.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <vector>

#include "tests/support/waiting.h"

namespace kv::test {

namespace fs = std::filesystem;

namespace {

// The desktop as the tests want it: one output at the origin, no borders or gaps, no bar, no
// Xwayland, and nothing that moves focus or the pointer but the touches.
std::string configuration(int width, int height) {
    // Width and height set the single headless output's mode: 1024 and 768 give "output HEADLESS-1
    // resolution 1024x768 position 0 0".
    return "output HEADLESS-1 resolution " + std::to_string(width) + "x" + std::to_string(height) +
           " position 0 0\n"
           "default_border none\n"
           "default_floating_border none\n"
           "gaps inner 0\n"
           "xwayland disable\n"
           "focus_follows_mouse no\n"
           "seat * hide_cursor 0\n";
}

}  // namespace

SwayDisplay::SwayDisplay(int width, int height) {
    program_ = findInPath("sway");
    // An empty path leaves socket_ empty, so running() is false and why() says why.
    if (program_.empty()) {
        why_ = "sway is not installed (Debian package sway)";
        return;
    }
    // mkdtemp fills in the six X's in place, so afterwards tmpl names the new folder.
    std::string tmpl = (fs::temp_directory_path() / "kv-sway-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {  // 0700: a runtime folder only its user may use
        why_ = "no temporary runtime folder for sway";
        return;
    }
    dir_ = tmpl;
    {
        // The stream is closed at the end of this block, before sway is started and reads the
        // file.
        std::ofstream config(dir_ / "config");
        config << configuration(width, height);
        if (!config.flush()) {
            why_ = "cannot write sway's configuration";
            return;
        }
    }
    start();
}

void SwayDisplay::start() {
    ChildExtras extras;
    // sway gets the test's runtime folder, the headless backend with software drawing and no input
    // devices, a blank WAYLAND_DISPLAY and an IPC socket path inside the folder.
    extras.env = {"XDG_RUNTIME_DIR=" + dir_.string(),
                  "WLR_BACKENDS=headless",
                  "WLR_RENDERER=pixman",
                  "WLR_LIBINPUT_NO_DEVICES=1",
                  "WAYLAND_DISPLAY=",
                  "SWAYSOCK=" + (dir_ / "sway-ipc.sock").string()};
    sway_ = std::make_unique<ChildProcess>(program_,
                                           std::vector<std::string>{"--config", (dir_ / "config").string()},
                                           dir_ / "sway.log", extras);
    // sway is up once both of its sockets are there and it answers on the second.
    std::string socket;
    // The condition also ends the wait when sway has exited, so a crash does not cost the full
    // timeout; the check below tells the two outcomes apart.
    const bool up = waitFor([&] {
        if (!sway_->running()) return true;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_socket() && name.starts_with("wayland-")) socket = name;
            // ipc_ is set here because query() in the same condition needs it.
            if (entry.is_socket() && name == "sway-ipc.sock") ipc_ = entry.path();
        }
        return !socket.empty() && !ipc_.empty() &&
               query("get_outputs").find("HEADLESS-1") != std::string::npos;
    });
    // On failure socket_ is cleared, which running() reports, and sway's output goes into why().
    if (!up || !sway_->running()) {
        why_ = "sway did not start: " + sway_->output();
        socket_.clear();
        return;
    }
    socket_ = socket;
}

void SwayDisplay::stop() {
    if (sway_ && sway_->running()) {
        sway_->signal(SIGTERM);  // lets it remove its sockets
        sway_->wait();
    }
    sway_.reset();
}

bool SwayDisplay::restart() {
    // This is kept before stop() because start() overwrites socket_. Success needs the new sway to
    // take the same name, for example wayland-1 again, so that an exported WAYLAND_DISPLAY still
    // names it.
    const std::string socket = socket_;
    stop();
    // Cleared so that the wait in start() finds the new IPC socket instead of querying the old
    // path.
    ipc_.clear();
    start();
    return !socket.empty() && socket_ == socket;
}

SwayDisplay::~SwayDisplay() {
    stop();
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::vector<std::string> SwayDisplay::environment() const {
    return {"XDG_RUNTIME_DIR=" + dir_.string(), "WAYLAND_DISPLAY=" + socket_, "SWAYSOCK=" + ipc_.string()};
}

void SwayDisplay::exportEnvironment() const {
    for (const std::string& e : environment()) {
        // Splits at the first '=': "WAYLAND_DISPLAY=wayland-1" sets WAYLAND_DISPLAY to
        // "wayland-1", and an empty value after '=' is set as empty.
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    unsetenv("DISPLAY");
}

std::string SwayDisplay::query(const std::string& type) const {
    if (ipc_.empty()) return "";
    std::string out;
    const int status = runProgram("swaymsg", {"--socket", ipc_.string(), "--raw", "-t", type}, out);
    // A nonzero swaymsg exit status gives "", as does having no IPC socket yet.
    return status == 0 ? out : "";
}

bool SwayDisplay::command(const std::string& text) const {
    std::string out;
    return !ipc_.empty() && runProgram("swaymsg", {"--socket", ipc_.string(), "--", text}, out) == 0;
}

bool SwayDisplay::picture(const fs::path& png) const {
    ChildExtras extras;
    extras.env = environment();
    ChildProcess grim("grim", {png.string()}, dir_ / "grim.log", extras);
    // Success needs both a zero exit from grim and the file being there.
    return grim.wait() == 0 && fs::exists(png);
}

}  // namespace kv::test
