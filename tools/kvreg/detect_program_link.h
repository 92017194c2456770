#pragma once
// The detection program in the control panel's folder: advanced detection starts
// InstallDir\kvdetect.exe, which the installation links to the installed kvdetect.
#include <filesystem>
#include <string>
#include <vector>

namespace kv::install {

inline constexpr const char* kDetectProgramName = "kvdetect.exe";

// Links programFolder/kvdetect.exe to the kvdetect beside the running program, when there is one.
// A file already there is left alone unless it is a link and force is set. Adds what it made
// to created.
void linkDetectProgram(const std::filesystem::path& programFolder, bool force, std::vector<std::string>& created);

}  // namespace kv::install
