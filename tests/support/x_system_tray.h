#pragma once
// The system tray of the X display in $DISPLAY as the X server holds it: whether a tray manager
// owns the tray selection, and whether a program's icon window has been docked (reparented into
// the tray). Kept apart from GoogleTest, whose names clash with Xlib's macros.
#include <chrono>
#include <string>

namespace kv::test {

// Waits until a tray manager owns the selection _NET_SYSTEM_TRAY_S<screen> (the freedesktop.org
// system tray protocol).
bool waitForSystemTray(std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until a viewable window of this program (WM_CLASS's instance name: a Qt program's file
// name) sits inside another window: on a display with no window manager, an icon window the tray
// has embedded.
bool waitForDockedWindow(const std::string& program,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace kv::test
