#pragma once
// The parts of the Calibration button that do not touch the main window's controls.
namespace kv::panel {

class TCalibForm;

// Loads the default calibration into the controller and runs the window modally. True when the
// user completed the four touches; false when the driver is not available or the run was cancelled.
bool runCalibration(TCalibForm& form);

// After a completed run: stores "IsCursorOffset" (the key is not created), sends the cursor
// offset record when the driver is there, and tells the monitor program the settings changed.
void finishCalibration(bool cursorOffsetOn, int cursorOffsetX, int cursorOffsetY);

// Sends message 1468 to the monitor program's window when it exists.
void notifyMonitor();

}  // namespace kv::panel
