#pragma once
// Whether a terminal is some session's controlling terminal (a login, a shell, the console).
#include <sys/types.h>

#include <optional>

namespace kv::serial {

// The session whose controlling terminal the open terminal fd is, if any. tcgetsid answers only
// for the caller's own controlling terminal, so the other sessions are found through the
// controlling terminal that /proc shows for each process.
std::optional<pid_t> controllingSession(int fd);

// Where the process table is read ("/proc"); the fuzzer points it at an empty folder, so that each
// open of its line does not read every process's status. Returns the one in effect before.
const char* setProcessTable(const char* dir);

}  // namespace kv::serial
