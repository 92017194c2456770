#include "tools/winapp/program_start.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/machine/machine_root.h"

namespace kv::winapp {

namespace {

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Why Qt's X11 back end would find no display, or empty when it would.
std::string noDisplay() {
    if (set("QT_QPA_PLATFORM") || set("WAYLAND_DISPLAY")) return {};  // Qt's own choice
    if (!set("DISPLAY")) return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const int error = xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (error) return std::string("cannot open the display ") + std::getenv("DISPLAY");
    return {};
}

}  // namespace

std::optional<int> checkProgramStart(const cli::Program& program) {
    if (const std::string why = noDisplay(); !why.empty()) return cli::failure(program, why);
    std::error_code ec;
    const auto root = machine::rootPath();
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, ec))) return 0;
    try {
        machine::existingRoot();
    } catch (const machine::RootError& e) {
        return cli::failure(program, e.what());
    }
    return std::nullopt;
}

}  // namespace kv::winapp
