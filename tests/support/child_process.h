#pragma once
// Programs started by tests: without a shell, and killed with the test program even when that
// crashes or is ended by its time-out (no kvd, touchsim or Xvfb outlives its test).
//   ChildProcess: standard input on a pipe, output (both streams) in a file.
//   LineChild: standard output read line by line.
//   runProgram: run to the end (programs.h runs the project's own by name).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "tests/support/programs.h"  // binDir()
#include "tests/support/waiting.h"

namespace kv::test {

// What a child gets beyond its arguments.
struct ChildExtras {
    std::vector<std::string> env;  // "NAME=value" added to the test's environment, or replacing its NAME
    // A listening socket handed over as systemd's socket activation does it: descriptor 3 with
    // LISTEN_FDS=1 and LISTEN_PID the child's pid.
    int activatedSocket = -1;
    std::filesystem::path workingDir;  // the test's own when empty
};

// Where a child's standard streams go: descriptors of the parent, -1 for the parent's own.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts argv[0] (a path, or a command looked up in PATH) with argv; the child dies with this
// process. Throws when it cannot.
pid_t startChild(const std::vector<std::string>& argv, const ChildStreams& streams,
                 const ChildExtras& extras = {});

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& outFile, const ChildExtras& extras = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& line);  // one line to its standard input
    void signal(int sig);
    // Waits for the exit; the status (128 + the signal when killed), or -1 on time-out.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool running();
    std::string output() const;

private:
    pid_t pid_ = -1;
    UniqueFd stdin_;
    int status_ = -1;
    std::filesystem::path outFile_;
};

class LineChild {
public:
    // argv[0] is the program's path.
    explicit LineChild(std::vector<std::string> argv);
    ~LineChild();
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    // The next line, or "" when none comes within a generous limit.
    std::string line();
    // The next complete line, waiting up to timeout; nullopt on time-out or end of output.
    std::optional<std::string> line(std::chrono::milliseconds timeout);
    // Whatever is written so far (lines not yet taken), without waiting.
    std::string pending();
    // Drops every line written so far.
    void discard() {
        pending();
        buffer_.clear();
    }
    // The read end of its standard output, to wait on beside other descriptors.
    int outputFd() const { return fd_.get(); }
    // Waits for the exit: the exit status, or 128 + the signal.
    int wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    UniqueFd fd_;
    bool reaped_ = false;
    std::string buffer_;
};

// Everything a child wrote to its output file so far.
std::string readFile(const std::filesystem::path& file);

// Runs a program to its end; returns the exit status and fills output.
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
               std::string& output);

}  // namespace kv::test
