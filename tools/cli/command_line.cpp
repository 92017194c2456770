/*
 * Shared command-line handling for the tools. It scans for --help and --version, prints the usage
 * text followed by the machine root description, and writes one-line failures on standard error.
 */
#include "tools/cli/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine/machine_root.h"

namespace kv::cli {

namespace {

// The usage, then which machine root the program would use and why.
void putUsage(const Program& program, FILE* to) {
    std::fputs(program.usage, to);
    std::fprintf(to, "%s\n", machine::rootDescription().c_str());
}

}  // namespace

const char* version() {
    return KV_VERSION;
}

std::optional<int> helpOrVersion(const Program& program, int argc, char** argv) {
    // The first of --help or --version wins, and nothing from "--" on is looked at: "kvd --
    // --help" returns nothing.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0) {
            putUsage(program, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s (Korvalen) %s\n", program.name, version());
            return 0;
        }
    }
    return std::nullopt;
}

int usageError(const Program& program) {
    putUsage(program, stderr);
    return 2;
}

int failure(const Program& program, const std::string& what, int err) {
    // strerror gives the system's text, such as "No such file or directory" for ENOENT.
    std::fprintf(stderr, "%s: %s: %s\n", program.name, what.c_str(), std::strerror(err));
    return 1;
}

int failure(const Program& program, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program.name, text.c_str());
    return 1;
}

}  // namespace kv::cli
