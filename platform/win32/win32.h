#pragma once
// Stand-ins for the Win32 calls the control panel makes, on the emulated PC of the machine root.
// Plain C++: the control panel hooks the GUI in through the listener and source setters below.
#include <cstdint>
#include <functional>
#include <string>

namespace kv::win32 {

using UINT = uint32_t;
using DWORD = uint32_t;

// --- errors --------------------------------------------------------------------------------
// This thread's last error, as the calls below that say so leave it.
DWORD GetLastError();
void SetLastError(DWORD error);
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_TIMEOUT = 1460;

// --- version -------------------------------------------------------------------------------
struct OSVERSIONINFO {
    uint32_t dwMajorVersion = 4;
    uint32_t dwMinorVersion = 10;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformId = 1;  // VER_PLATFORM_WIN32_WINDOWS
};
// From HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion "VersionNumber": "4.10.x" -> minor 10,
// "4.00.x" -> minor 0. Returns false (info untouched) when the value is missing or unreadable.
bool GetVersionEx(OSVERSIONINFO* info);

// --- time and sound --------------------------------------------------------------------------
// Milliseconds since an arbitrary start, wrapping at 2^32. Tests can set the clock.
uint32_t GetTickCount();
void setTickCountSource(std::function<uint32_t()> source);  // empty restores the real clock
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONHAND = 0x00000010;
void MessageBeep(UINT type);
// Where beeps go (the panel rings QApplication::beep); empty restores the default, a bell
// character on standard error when that is a terminal.
void setBeepSink(std::function<void(UINT type)> sink);

// --- double click and cursors ------------------------------------------------------------------
inline constexpr UINT SPI_SETDOUBLECLKWIDTH = 0x001D;
inline constexpr UINT SPI_SETDOUBLECLKHEIGHT = 0x001E;
inline constexpr UINT SPI_SETCURSORS = 0x0057;
inline constexpr UINT SPIF_UPDATEINIFILE = 0x01;
inline constexpr UINT SPIF_SENDCHANGE = 0x02;

// The time is stored as HKCU\Control Panel\Mouse "DoubleClickSpeed" (text, as Windows keeps it;
// 0 means the default 500 ms) and applied to this program at once.
bool SetDoubleClickTime(UINT ms);
// SPI_SETDOUBLECLKWIDTH / HEIGHT (param = pixels): applied to this program; with
// SPIF_UPDATEINIFILE also stored as "DoubleClickWidth" / "DoubleClickHeight".
// SPI_SETCURSORS: reloads the cursors from HKCU\Control Panel\Cursors.
// Returns false for other actions and when the store refuses.
bool SystemParametersInfoA(UINT action, UINT param, void* pvParam, UINT winIni);
// The values in effect: set in this program, else stored, else Windows' defaults (500 ms, 4 pixels).
UINT GetDoubleClickTime();
int doubleClickWidth();
int doubleClickHeight();
// True while "Arrow" (as last reloaded; loaded on first use) names a blank cursor: a cursor
// file that is, or has the same bytes as, the Windows folder's Cursors\Blank.cur.
bool arrowCursorIsBlank();
// Called after SPI_SETCURSORS or a double-click change so that the GUI applies it (set by the panel).
// Runs on the calling thread.
void setSystemSettingsListener(std::function<void()> listener);
// Drops what this program set, so that the next reads come from the store again (tests).
void forgetSystemSettings();

// --- screen ----------------------------------------------------------------------------------
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
// The override when set, else the source's size (the panel installs one asking its screen),
// else 640x480. Other indices give 0.
int GetSystemMetrics(int index);
// Tests can fix the screen size; 0, 0 removes the override.
void setScreenSizeOverride(int width, int height);
void setScreenSizeSource(std::function<void(int& width, int& height)> source);

// --- folders, programs, restart ----------------------------------------------------------------
// The Windows folder, "C:\WINDOWS": drive C: is the machine root, so its files are under
// windows/ there. Both calls give it (the cursor files live in its Cursors folder).
std::string GetWindowsDirectory();
std::string GetSystemDirectory();
// Maps a Windows path on drive C: ("C:\WINDOWS\Cursors\Blank.cur") to its file under the machine
// root, matching each part without regard to letter case as Windows does. Empty when it cannot be
// mapped: another drive, a relative path, "." or ".." parts, or a result outside the root.
std::string windowsPathToHost(const std::string& windowsPath);

inline constexpr UINT SW_HIDE = 0;
inline constexpr UINT SW_SHOWNORMAL = 1;
// WinExec's failure results.
inline constexpr UINT ERROR_FILE_NOT_FOUND = 2;
inline constexpr UINT ERROR_PATH_NOT_FOUND = 3;
inline constexpr UINT ERROR_BAD_FORMAT = 11;
// Starts the program named by the command line's first word (a quoted path, or the shortest run
// of words that names an existing file) with the remaining words as arguments, directly and
// without a shell, in a session of its own. > 31 on success, <= 31 on failure.
UINT WinExec(const std::string& commandLine, UINT show);
// Told of each program WinExec has started, before WinExec returns, so that a test knows at once
// whether a start happened; empty: nobody is told.
void setProgramStartListener(std::function<void(const std::string& commandLine)> listener);

inline constexpr UINT EWX_LOGOFF = 0x00;
inline constexpr UINT EWX_SHUTDOWN = 0x01;
inline constexpr UINT EWX_REBOOT = 0x02;
// EWX_REBOOT restarts the emulated PC, never the computer: the driver host serving the device file
// (run/KV.VXD), when it runs as our user (its socket's peer credentials), is asked through the
// device file to unload the driver and load it again; no process is signalled. False when it is
// not done, with the last error set: ERROR_INVALID_PARAMETER for other flags,
// ERROR_FILE_NOT_FOUND when no host serves the device file, ERROR_ACCESS_DENIED when the host
// refused or is another user's, ERROR_TIMEOUT when it did not answer.
bool ExitWindowsEx(UINT flags, uint32_t reserved);

}  // namespace kv::win32
