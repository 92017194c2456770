/*
 * Reads a process's processor time and context-switch count from its /proc files, and picks a
 * nearest-rank percentile from a list of samples.
 */
#include "bench/process_figures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

namespace kv::bench {

ProcessCpu processCpu(pid_t pid) {
    ProcessCpu cpu;
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    sched >> cpu.cpuNs;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            cpu.switches += std::stoull(line.substr(line.find(':') + 1));
    }
    return cpu;
}

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank: with 4 samples and p 50, ceil(2) is 2, giving samples[1]; p 0 gives rank 0,
    // which is clamped up to the smallest sample.
    size_t rank = size_t(std::ceil(p / 100.0 * double(samples.size())));
    return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

}  // namespace kv::bench
