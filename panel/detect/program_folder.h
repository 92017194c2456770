#pragma once
// The control panel's own folder on the emulated PC, where kvdetect.exe lives and leaves its
// result. Drive C: is the machine root.
#include <QString>
#include <filesystem>

namespace kv::detect {

// As a Windows path ending in a backslash ("C:\Program Files\Korvalen\"). Unless set, it is the
// program file's folder when that lies in the machine root, else the installation folder
// ("InstallDir" in the settings store). Empty when neither is known.
QString programFolder();
// Fixes the folder (a Windows path; a missing final backslash is added). Empty: back to the default.
void setProgramFolder(const QString& windowsFolder);
// The folder behind programFolder() in the machine root; empty when it cannot be mapped.
std::filesystem::path programFolderOnHost();

}  // namespace kv::detect
