/*
 * Starts a program with no shell, its standard input on /dev/null and its standard output on a
 * pipe, and reads that pipe into a line buffer that readLine and drain share. The destructor sends
 * SIGTERM and reaps the child unless wait has already done so. The file also defines processCpu,
 * which reads /proc, and a nearest-rank percentile.
 */
#include "bench/spawned_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/testsupport/child_process.h"

namespace kv::bench {

SpawnedProgram::SpawnedProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of any program exec'd later; the write end is passed to
    // startChild explicitly.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        pid_ = test::startChild(argv, {none, fds[1], -1});
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so every descriptor opened
        // here is closed before rethrowing.
        close(none), close(fds[0]), close(fds[1]);
        throw;
    }
    close(none);
    close(fds[1]);
    out_ = fds[0];
}

SpawnedProgram::~SpawnedProgram() {
    if (!exited_) {
        kill(pid_, SIGTERM);
        wait();
    }
    close(out_);
}

void SpawnedProgram::drain() {
    pollfd p{out_, POLLIN, 0};
    char buf[4096];
    // A zero timeout makes poll only test readiness, so drain never blocks; it stops once nothing
    // is readable or at end of output.
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return;
        buffer_.append(buf, size_t(n));
    }
}

std::optional<std::string> SpawnedProgram::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // The extra millisecond makes a remaining time below one millisecond still wait instead of
        // spinning; a poll that times out or fails loops back to recheck the deadline.
        if (poll(&p, 1, int(left.count()) + 1) <= 0) continue;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        buffer_.append(buf, size_t(n));
    }
}

int SpawnedProgram::wait() {
    int status = 0;
    // A failed waitpid returns -1 and leaves exited_ false; a child ended by a signal is reaped
    // but also reports -1.
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
    size_t rank = size_t(std::ceil(p / 100.0 * double(samples.size())));
    return samples[std::clamp<size_t>(rank, 1, samples.size()) - 1];
}

}  // namespace kv::bench
