#pragma once
// Our programs in the control panel's folder: advanced detection starts InstallDir\kvdetect.exe and
// Apply starts InstallDir\SideKey.exe. A program start never leaves the machine root (not even
// through a link), so the installation puts a copy of the installed program there, as an
// installer copies a program into Program Files.
#include <filesystem>
#include <string>
#include <vector>

namespace kv::install {

struct ProgramCopy {
    const char* windowsName;  // the name in the program folder, e.g. "kvdetect.exe"
    const char* program;      // the installed program beside kvreg, e.g. "kvdetect"
};

inline constexpr ProgramCopy kDetectProgram{"kvdetect.exe", "kvdetect"};
inline constexpr ProgramCopy kSideKeyProgram{"SideKey.exe", "sidekey"};

// Copies the installed program beside the running one, when there is one, into programFolder. A
// file already there is kept; with force an earlier copy (a native program) is renewed, while
// anything else (a script, a folder, a link) is still left alone. Adds what it made to created.
// Throws SystemError when the copy cannot be made.
void installProgramCopy(const std::filesystem::path& programFolder, const ProgramCopy& copy, bool force,
                        std::vector<std::string>& created);

}  // namespace kv::install
