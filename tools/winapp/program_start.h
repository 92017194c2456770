#pragma once
// What the window programs beside the control panel (sidekey, kvmonitor) check before they make
// their QApplication: a display to show on (Qt would abort with several lines of its own) and a
// machine root of the user's (they only read it: they never create one).
#include <optional>

#include "tools/cli/command_line.h"

namespace kv::winapp {

// The status main() ends with when the program cannot start, nothing when it can go on:
//  - no display (neither QT_QPA_PLATFORM, WAYLAND_DISPLAY nor a DISPLAY that answers): one line,
//    status 1;
//  - no machine root: no line, status 0 (started with every desktop session, the program has
//    nothing to show to a user who has not set one up);
//  - a root that must not be used: the root check's line, status 1.
std::optional<int> checkProgramStart(const cli::Program& program);

}  // namespace kv::winapp
