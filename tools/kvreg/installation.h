#pragma once
// Sets up the emulated PC of a machine root the way the product's installer leaves it.
#include <filesystem>
#include <string>
#include <vector>

namespace kv::install {

// The installer's registry file (install/korvalen.reg).
const char* installationRegistryFile();

struct InstallReport {
    bool registryWritten = false;      // false: the root already held every installation value
    int valuesKept = 0;                // installation values the root held already, left as they were
    std::vector<std::string> created;  // files and folders made
};

// Creates the root's folders, the blank cursor and the installation folder with its programs
// (no COM port is linked
// to a device; links already there are left as they are), and writes the installation's keys and
// values that the root does not hold yet (all of them with force).
InstallReport installMachine(bool force);

// A valid 32x32 cursor file that shows nothing.
std::string blankCursorFile();

}  // namespace kv::install
