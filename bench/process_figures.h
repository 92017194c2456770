#pragma once
// Figures about the programs a benchmark starts (test::LineChild, tests/support): their
// processor time, and percentiles of samples.
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace kv::bench {

// Time on the processor of a process, in nanoseconds (/proc/PID/schedstat), and its context
// switches (each wake-up is one).
struct ProcessCpu {
    uint64_t cpuNs = 0;
    uint64_t switches = 0;
};
ProcessCpu processCpu(pid_t pid);

double percentile(std::vector<double> samples, double p);

}  // namespace kv::bench
