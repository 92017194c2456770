#pragma once
// kvd's command line (its usage is in main.cpp), read into what it asks for.
#include <syslog.h>

#include <cstdint>
#include <string>

#include "driver/platform_services.h"
#include "tools/kvd/desktop_pointer.h"

namespace kv::kvd {

struct Options {
    std::string logPath;         // empty: the log goes to standard output (or the journal)
    uint64_t logMax = 8u << 20;  // the log file's bound in bytes (0: none)
    int logLevel = LOG_INFO;     // the journal's lines up to this priority
    PointerBackend pointerBackend = PointerBackend::Default;
    std::string pointerOutput;  // one monitor, for x11 and wayland
    uint32_t vmdVersion = driver::kVmdVersionHooked;
};

struct ParsedOptions {
    Options options;
    bool wrong = false;  // not a command line of kvd's: status 2
    std::string why;     // when wrong, the one line that says why; empty: the usage says it
};

// argv[1..argc-1]; --help and --version are the caller's.
ParsedOptions parseOptions(int argc, char** argv);

}  // namespace kv::kvd
