#pragma once
// What every tool's command line has in common: --help and --version, the usage error (usage on
// standard error, status 2), both showing the machine root in use, and the one-line failure
// (status 1).
#include <optional>
#include <string>

namespace kv::cli {

struct Program {
    const char* name;   // as typed, e.g. "kvd"
    const char* usage;  // "usage: ..." lines, each ending in a newline
};

// The system's version (the build's project version).
const char* version();

// Answers --help (the usage on standard output) and --version when either is among the arguments
// (before a "--"); returns the status main() should end with, or nothing when neither was asked.
std::optional<int> helpOrVersion(const Program& program, int argc, char** argv);

// A bad command line: the usage on standard error; returns 2.
int usageError(const Program& program);

// A failure: "NAME: WHAT: the system's error text for err" on standard error; returns 1.
int failure(const Program& program, const std::string& what, int err);
// A failure whose reason is already in the text: "NAME: TEXT"; returns 1.
int failure(const Program& program, const std::string& text);

}  // namespace kv::cli
