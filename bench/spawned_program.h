#pragma once
// A program started for a benchmark (no shell; it dies with the benchmark) with its standard output on a pipe
// read line by line, so that the moment a line is written can be timed.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::bench {

class SpawnedProgram {
public:
    SpawnedProgram(const std::filesystem::path& program, const std::vector<std::string>& args);
    ~SpawnedProgram();  // SIGTERM, then waits
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    pid_t pid() const { return pid_; }
    int outputFd() const { return out_; }
    // The next complete output line, waiting up to timeout; nullopt on time-out or end of output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Takes what is readable now without waiting into the line buffer.
    void drain();
    // Drops every line read so far.
    void discard() {
        drain();
        buffer_.clear();
    }
    // Waits for the exit; the exit status or -1.
    int wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool exited_ = false;
};

// Time on the processor of a process, in nanoseconds (/proc/PID/schedstat), and its context
// switches (each wake-up is one).
struct ProcessCpu {
    uint64_t cpuNs = 0;
    uint64_t switches = 0;
};
ProcessCpu processCpu(pid_t pid);

double percentile(std::vector<double> samples, double p);

}  // namespace kv::bench
