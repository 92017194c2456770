#pragma once
// The control panel program: application title, the main window (its construction is the
// start-up load), the calibration window, then the message loop until the main window closes.

class QApplication;

namespace kv::panel {

// Returns the program's exit status: 0 also when start-up ends the program, with or without an
// error box.
int runControlPanel(QApplication& app);

// The style and font of every window of the panel, and its place on the screen (centred; also for
// pictures and tests of them).
void usePanelLook(QApplication& app);

// The stand-ins' system settings (double-click time, arrow cursor), screen size and beep reach
// the Qt GUI through these hooks; runControlPanel sets them up and removes them at its end.
void installSystemHooks();
void removeSystemHooks();

}  // namespace kv::panel
