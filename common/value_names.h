#pragma once
// Registry keys and value names shared by the driver and the control panel.
// Names are compared without regard to case; these are the spellings each side writes.

#include <array>

namespace kv::reg {

// Keys under HKEY_LOCAL_MACHINE unless noted.
inline constexpr const char* kKorvalenKey = "SOFTWARE\\Korvalen";
// The same key as the control panel spells it where it keeps the cursor settings; key names
// match without regard to case.
inline constexpr const char* kKorvalenKeyPanelSpelling = "Software\\Korvalen";
inline constexpr const char* kCursorsKey = "Control Panel\\Cursors";  // HKEY_CURRENT_USER
inline constexpr const char* kMouseKey = "Control Panel\\Mouse";      // HKEY_CURRENT_USER
inline constexpr const char* kMouseWareKey = "SOFTWARE\\Logitech\\MouseWare\\CurrentVersion\\Global";
inline constexpr const char* kWindowsVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Written by the driver.
inline constexpr const char* kVxdVersion = "Vxd Version";
inline constexpr const char* kVxdInit = "Vxd Init";
inline constexpr const char* kSupportChip = "Support Chip";
inline constexpr const char* kChipType = "ChipType";
inline constexpr const char* kChipBaudRate = "ChipBaudRate";
inline constexpr const char* kFirmware = "Firmware";
inline constexpr const char* kFirmwareDriverSpelling = "FirmWare";

// Read by the driver at load.
inline constexpr const char* kPort = "Port";
inline constexpr const char* kIrq = "IRQ";
inline constexpr const char* kX1 = "X1";
inline constexpr const char* kX2 = "X2";
inline constexpr const char* kY1 = "Y1";
inline constexpr const char* kY2 = "Y2";
inline constexpr const char* kSwap = "Swap";
inline constexpr const char* kOsVersion = "OSVersion";

// The control panel's own settings.
inline constexpr const char* kRestart = "Restart";
inline constexpr const char* kIsComUserDef = "IsComUserDef";
inline constexpr const char* kCfgCom = "Cfg_COM";
inline constexpr const char* kCfgIrq = "Cfg_IRQ";
inline constexpr const char* kCfgPort = "Cfg_Port";
inline constexpr const char* kUserIrq = "UserIRQ";
inline constexpr const char* kUserPort = "UserPort";
inline constexpr const char* kCtrlRightPanel = "Ctrl_RightPanel";
inline constexpr const char* kCtrlSound = "Ctrl_Sound";
inline constexpr const char* kCtrlLongBeep = "Ctrl_LongBeep";
inline constexpr const char* kHideCursor = "HideCursor";
inline constexpr const char* kOldArrow = "oldarrow";
inline constexpr const char* kIsCursorOffset = "IsCursorOffset";
inline constexpr const char* kCursorOffsetDX = "CursorOffsetDX";
inline constexpr const char* kCursorOffsetDY = "CursorOffsetDY";
inline constexpr const char* kCfgDKSpeed = "Cfg_DKSpeed";
inline constexpr const char* kCfgDKArea = "Cfg_DKArea";
inline constexpr const char* kCfgX1 = "Cfg_X1";
inline constexpr const char* kCfgX2 = "Cfg_X2";
inline constexpr const char* kCfgY1 = "Cfg_Y1";
inline constexpr const char* kCfgY2 = "Cfg_Y2";
inline constexpr const char* kInstallDir = "InstallDir";

// The calibration's values in byte order X1, X2, Y1, Y2: the panel's texts and the byte pairs.
inline constexpr std::array<const char*, 4> kCalibTextNames = {kCfgX1, kCfgX2, kCfgY1, kCfgY2};
inline constexpr std::array<const char*, 4> kCalibPairNames = {kX1, kX2, kY1, kY2};

// Per-port values: "COM" + n + "_IRQ" / "_ADDR".
inline constexpr const char* kComIrqSuffix = "_IRQ";
inline constexpr const char* kComAddrSuffix = "_ADDR";

// Foreign keys' values.
inline constexpr const char* kArrow = "Arrow";                      // Control Panel\Cursors
inline constexpr const char* kPortSearchOrder = "PortSearchOrder";  // MouseWare
inline constexpr const char* kVersionNumber = "VersionNumber";      // Windows version
inline constexpr const char* kDoubleClickSpeed = "DoubleClickSpeed";
inline constexpr const char* kDoubleClickWidth = "DoubleClickWidth";
inline constexpr const char* kDoubleClickHeight = "DoubleClickHeight";

// Texts the driver stores.
inline constexpr const char* kInitSuccess = "Success";
inline constexpr const char* kInitFail = "Fail";

}  // namespace kv::reg
