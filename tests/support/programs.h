#pragma once
// Running the project's own programs from tests, without a shell.
#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

// build/bin: KV_BIN_DIR when set (ctest sets it), else beside the test program's folder.
std::filesystem::path binDir();

// A system program's path as a shell finds it in PATH; empty when it is not installed.
std::filesystem::path findInPath(const std::string& name);

struct ProgramResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs binDir()/name with args, feeding input on standard input; waits for it to end.
ProgramResult runProgram(const std::string& name, const std::vector<std::string>& args,
                         const std::string& input = "");

}  // namespace kv::test
