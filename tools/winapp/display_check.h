#pragma once
// Whether Qt will find a display to show a program's windows on, checked before the
// QApplication is made: without one Qt aborts with several lines of its own.
#include <optional>
#include <string>

#include "tools/cli/command_line.h"

namespace kv::winapp {

// A display is named: DISPLAY or WAYLAND_DISPLAY set and not empty, or QT_QPA_PLATFORM chosen.
bool displayNamed();

// Why Qt's X11 back end would find no display ("cannot open the display :5: ..."), or empty when
// it would, or when QT_QPA_PLATFORM or WAYLAND_DISPLAY leaves the choice to Qt.
std::string noDisplay();

// noDisplay() as the program's one-line failure: status 1, or nothing when there is a display.
std::optional<int> checkDisplay(const cli::Program& program);

}  // namespace kv::winapp
