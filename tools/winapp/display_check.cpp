/*
 * Checks, before a window program starts Qt, that there is a display to show on, returning a
 * message to print or an empty string. QT_QPA_PLATFORM or WAYLAND_DISPLAY leave the choice to Qt;
 * only DISPLAY is probed, by connecting with xcb and checking the screen number. checkDisplay
 * turns a message into the program's failure status.
 */
#include "tools/winapp/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace kv::winapp {

namespace {

bool set(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to the empty string counts as unset.
    return v && *v;
}

// What xcb's connection error means to the user.
std::string connectionError(int error) {
    switch (error) {
        case XCB_CONN_ERROR:
            return "no X server answered there, or it refused the connection";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "not a display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "the X server has no such screen";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        default:
            return "X connection error " + std::to_string(error);
    }
}

}  // namespace

bool displayNamed() {
    return set("QT_QPA_PLATFORM") || set("WAYLAND_DISPLAY") || set("DISPLAY");
}

std::string noDisplay() {
    if (set("QT_QPA_PLATFORM") || set("WAYLAND_DISPLAY")) return {};  // Qt's own choice
    if (!set("DISPLAY")) return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    int screen = 0;
    // A null name makes xcb take DISPLAY and fill in the screen number it names.
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    int error = xcb_connection_has_error(c);
    // xcb takes any screen number; Qt then finds none.
    if (!error && screen >= xcb_setup_roots_length(xcb_get_setup(c))) error = XCB_CONN_CLOSED_INVALID_SCREEN;
    xcb_disconnect(c);
    if (error)
        return std::string("cannot open the display ") + std::getenv("DISPLAY") + ": " +
               connectionError(error);
    return {};
}

std::optional<int> checkDisplay(const cli::Program& program) {
    if (const std::string why = noDisplay(); !why.empty()) return cli::failure(program, why);
    return std::nullopt;
}

}  // namespace kv::winapp
