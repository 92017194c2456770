#pragma once
// Window message numbers exchanged between the programs of the system.
#include <cstdint>

namespace kv {

inline constexpr uint32_t WM_APPLY_SETTINGS = 1135;     // 0x46F, to the control panel's main window
inline constexpr uint32_t WM_SETTINGS_CHANGED = 1468;   // 0x5BC, to the monitor program
inline constexpr uint32_t MSG_RIGHT_CLICK_DONE = 1469;  // 0x5BD, to the right-click window (code 8)
inline constexpr uint32_t WM_SIDEKEY_STOP = 1470;       // 0x5BE, to the SideKey program
inline constexpr uint32_t MSG_TOUCH_SOUND = 1471;       // 0x5BF, to the notify window (code 11)

// Windows of programs outside the system that the control panel talks to.
inline constexpr const char* kMonitorClass = "TMonitorForm";
inline constexpr const char* kMonitorCaption = "Korvalen Monitor";
inline constexpr const char* kSideKeyClass = "TSimForm";
inline constexpr const char* kSideKeyCaption = "Right Click Button";
inline constexpr const char* kMainFormClass = "TMainForm";
inline constexpr const char* kMainFormCaption = "Korvalen Control Panel";

}  // namespace kv
