#pragma once
// The control panel's process-wide state, shared by the main window's handlers. One thread uses
// it (the user-interface thread), so it needs no locking.
#include <QString>
#include <array>
#include <cstdint>

#include "panel/app/vcl_lists.h"

namespace kv::panel {

class TCalibForm;  // the calibration window (calib/)

// Three parallel lists: entry i of each describes the Com combo box's item i.
struct TPortLists {
    TStringList Names;
    TStringList Irqs;
    TStringList Addresses;
};

extern int32_t CursorOffsetX;  // cursor offset in test-panel pixels, 0 at start
extern int32_t CursorOffsetY;
extern int32_t SavedClickTime;  // ms, "Cfg_DKSpeed"'s default at start; start-up loads it, Cancel restores it
extern int32_t SavedClickArea;  // "Cfg_DKArea"'s default at start; Cancel restores 100 - it
extern QString LoadedIrqText;   // IRQ field at the end of start-up load
extern QString LoadedPortText;  // I/O address field at the end of start-up load
extern std::array<QString, 4> LoadedCalibText;  // "Cfg_X1", "Cfg_X2", "Cfg_Y1", "Cfg_Y2" at start-up
extern int32_t JogDirection;                    // last jog step: 1 up, 2 right, 3 down, 4 left
extern TPortLists PortLists;
extern bool QuietInitial;      // set by Detect only while it runs Initial
extern TCalibForm* CalibForm;  // created at program start by TMainForm::createCalibForm()

// Tests: back to the values at program start (CalibForm is left alone).
void resetProcessState();

}  // namespace kv::panel
