#pragma once
// Stand-ins for the Win32 calls the control panel makes, on the emulated PC of the machine root.
#include <cstdint>
#include <functional>
#include <string>

namespace kv::win32 {

using UINT = uint32_t;

// --- version -------------------------------------------------------------------------------
struct OSVERSIONINFO {
    uint32_t dwMajorVersion = 4;
    uint32_t dwMinorVersion = 10;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformId = 1;  // VER_PLATFORM_WIN32_WINDOWS
};
// From HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion "VersionNumber": "4.10.x" -> minor 10,
// "4.00.x" -> minor 0. Returns false when the value is missing or unreadable.
bool GetVersionEx(OSVERSIONINFO* info);

// --- time and sound --------------------------------------------------------------------------
// Milliseconds since an arbitrary start, wrapping at 2^32. Tests can set the clock.
uint32_t GetTickCount();
void setTickCountSource(std::function<uint32_t()> source);  // empty restores the real clock
void MessageBeep(UINT type);

// --- double click and cursors ------------------------------------------------------------------
inline constexpr UINT SPI_SETCURSORS = 0x0057;
inline constexpr UINT SPI_SETDOUBLECLKWIDTH = 0x001D;
inline constexpr UINT SPI_SETDOUBLECLKHEIGHT = 0x001E;
inline constexpr UINT SPIF_UPDATEINIFILE = 0x01;
inline constexpr UINT SPIF_SENDCHANGE = 0x02;

// Stored under HKCU\Control Panel\Mouse and applied to the running program.
bool SetDoubleClickTime(UINT ms);
bool SystemParametersInfoA(UINT action, UINT param, void* pvParam, UINT winIni);
UINT GetDoubleClickTime();
// Current double-click area (width and height) in pixels.
int doubleClickWidth();
int doubleClickHeight();
// True while HKCU\Control Panel\Cursors "Arrow" (as last reloaded) names a blank cursor file.
bool arrowCursorIsBlank();
// Called after SPI_SETCURSORS or a double-click change so that the GUI applies it (set by the panel).
void setSystemSettingsListener(std::function<void()> listener);

// --- screen ----------------------------------------------------------------------------------
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
int GetSystemMetrics(int index);
// Tests (and the offscreen platform) can fix the screen size; 0, 0 asks the GUI again.
void setScreenSizeOverride(int width, int height);

// --- folders, programs, restart ----------------------------------------------------------------
// The machine root's Windows folder, as a Windows path ("C:\WINDOWS"); the file behind it is
// under windows/ in the machine root.
std::string GetWindowsDirectory();
std::string GetSystemDirectory();
// Maps a Windows path ("C:\WINDOWS\Cursors\Blank.cur", "C:\Program Files\Korvalen\SideKey.exe")
// to its file under the machine root; empty when it cannot be mapped.
std::string windowsPathToHost(const std::string& windowsPath);

// Starts the program at the Windows path without a shell; > 31 on success, <= 31 on failure.
UINT WinExec(const std::string& commandLine, UINT show);

inline constexpr UINT EWX_REBOOT = 0x02;
// Restarts the emulated PC: signals the driver host (run/kvd.pid) to reload the driver.
bool ExitWindowsEx(UINT flags, uint32_t reserved);

}  // namespace kv::win32
