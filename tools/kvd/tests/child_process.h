#pragma once
// A program started for a test (without a shell), with its standard input on a pipe and its
// output in files.
#include "common/unique_fd.h"
#include "platform/testsupport/programs.h"  // binDir()

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kv::test {

// What a child gets beyond its arguments.
struct ChildExtras {
    std::vector<std::string> env;  // "NAME=value" added to the test's environment
    // A listening socket handed over as systemd's socket activation does it: descriptor 3 with
    // LISTEN_FDS=1 and LISTEN_PID the child's pid.
    int activatedSocket = -1;
};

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
    // Waits for the exit; the status, or -1 on time-out.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool running();
    std::string output() const;

private:
    pid_t pid_ = -1;
    UniqueFd stdin_;
    int status_ = -1;
    std::filesystem::path outFile_;
};

// Polls condition every 20 ms until it holds or timeout passes.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));

std::string readFile(const std::filesystem::path& file);

// Runs a program to its end; returns the exit status and fills output.
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& args, std::string& output);

}  // namespace kv::test
