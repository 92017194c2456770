/*
 * Creates a temporary folder and points KORVALEN_ROOT at it, remembering any earlier value;
 * destruction restores or unsets the variable, then removes the folder.
 */
#include "tests/support/temp_root.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kv::test {

TempMachineRoot::TempMachineRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvroot-XXXXXX").string();
    // Throws before the environment is touched, so a failed constructor leaves KORVALEN_ROOT as it
    // was.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    if (const char* p = std::getenv("KORVALEN_ROOT")) {
        previous_ = p;
        hadPrevious_ = true;
    }
    setenv("KORVALEN_ROOT", path_.c_str(), 1);
}

TempMachineRoot::~TempMachineRoot() {
    if (hadPrevious_)
        setenv("KORVALEN_ROOT", previous_.c_str(), 1);
    else
        unsetenv("KORVALEN_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace kv::test
