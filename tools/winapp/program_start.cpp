/*
 * Checks the display, then the machine root, and returns main()'s status or nothing.
 */
#include "tools/winapp/program_start.h"

#include <filesystem>
#include <system_error>

#include "platform/machine/machine_root.h"
#include "tools/winapp/display_check.h"

namespace kv::winapp {

std::optional<int> checkProgramStart(const cli::Program& program) {
    if (auto status = checkDisplay(program)) return status;
    std::error_code ec;
    const auto root = machine::rootPath();
    // A dangling link counts as present and is left to existingRoot() to judge; no entry at all
    // ends quietly with 0.
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, ec))) return 0;
    try {
        machine::existingRoot();
    } catch (const machine::RootError& e) {
        return cli::failure(program, e.what());
    }
    return std::nullopt;
}

}  // namespace kv::winapp
