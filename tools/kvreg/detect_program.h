#pragma once
// The detection program in the control panel's folder: advanced detection starts
// InstallDir\kvdetect.exe. A program start never leaves the machine root (not even through a
// link), so the installation puts a copy of the installed kvdetect there, as an installer
// copies a program into Program Files.
#include <filesystem>
#include <string>
#include <vector>

namespace kv::install {

inline constexpr const char* kDetectProgramName = "kvdetect.exe";

// Copies the kvdetect beside the running program, when there is one, to programFolder/kvdetect.exe.
// A file already there is kept; with force an earlier copy (a native program) is renewed, while
// anything else (a script, a folder, a link) is still left alone. Adds what it made to created.
void installDetectProgram(const std::filesystem::path& programFolder, bool force, std::vector<std::string>& created);

}  // namespace kv::install
