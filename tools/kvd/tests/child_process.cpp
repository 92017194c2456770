/*
 * Starts a test's program with fork and execve. Its stdin is a pipe, and its stdout and stderr are
 * appended to one file. A listening socket can optionally be handed over as descriptor 3 with
 * LISTEN_FDS and LISTEN_PID. running() reaps the exit status lazily, and both wait() and the
 * destructor poll it through waitFor's 20 ms loop.
 */
#include "tools/kvd/tests/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kv::test {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& outFile, const ChildExtras& extras)
    : outFile_(outFile) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // argv and envp are built before fork because allocating in the child is not
    // async-signal-safe.
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(extras.env);
    if (extras.activatedSocket >= 0) {
        envStrings.push_back("LISTEN_FDS=1");
        // Twenty NUL bytes leave room for any pid's digits and end the string wherever the digits
        // stop.
        envStrings.push_back("LISTEN_PID=" + std::string(20, '\0'));  // the pid goes in after fork
    }
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // envStrings must not grow after this point, or the pointers into its strings could move.
    char* pidText = extras.activatedSocket >= 0 ? envStrings.back().data() + std::strlen("LISTEN_PID=") : nullptr;
    const int activated = extras.activatedSocket;
    // Forked by hand rather than with posix_spawn so that the child is killed with the test
    // program even when that crashes or is killed by its time-out: no kvd or touchsim outlives
    // its test. Only async-signal-safe calls between fork and exec.
    const pid_t parent = getpid();
    const char* out = outFile.c_str();
    pid_ = fork();
    if (pid_ == 0) {
        // If the parent died before prctl, no death signal would come, so a changed parent pid
        // makes the child exit.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        int fd = open(out, O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0 || dup2(in[0], 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
        close(fd);
        if (activated >= 0) {
            // dup2(3, 3) would leave close-on-exec set, so a socket already at 3 has the flag
            // cleared with fcntl instead.
            if (activated == 3 ? fcntl(3, F_SETFD, 0) != 0 : dup2(activated, 3) < 0) _exit(127);
            char digits[20];
            int n = 0;
            // Digits come out lowest first and are then reversed: pid 4721 yields 1,2,7,4 and
            // writes "4721".
            for (pid_t p = getpid(); p > 0; p /= 10) digits[n++] = char('0' + p % 10);
            for (int i = 0; i < n; ++i) pidText[i] = digits[n - 1 - i];
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    if (pid_ < 0) {
        close(in[1]);
        throw std::runtime_error("cannot start " + program.string());
    }
    stdin_.reset(in[1]);
}

ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

void ChildProcess::send(const std::string& line) {
    std::string l = line + "\n";
    if (write(stdin_.get(), l.data(), l.size()) != ssize_t(l.size())) throw std::runtime_error("cannot write to child");
}

void ChildProcess::signal(int sig) {
    // Once the status is known the pid has been reaped and may belong to another process, so no
    // signal is sent.
    if (status_ < 0) ::kill(pid_, sig);
}

bool ChildProcess::running() {
    if (status_ >= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        // A killed child reports 128 plus the signal number, so SIGKILL gives 137. The cached
        // status_ stops any further waitpid calls.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    waitFor([&] { return !running(); }, timeout);
    // status_ is still -1 when the timeout passes first.
    return status_;
}

std::string ChildProcess::output() const { return readFile(outFile_); }

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock, so it runs at least once even with a zero timeout.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int runProgram(const std::filesystem::path& program, const std::vector<std::string>& args, std::string& output) {
    auto file = std::filesystem::temp_directory_path() / ("kvrun-" + std::to_string(getpid()) + "-" +
                                                          std::to_string(std::rand()));
    int status;
    {
        // Closing this scope destroys the child object before the file is read, killing the child
        // if it outlived the 60 s. In that case status is -1.
        ChildProcess child(program, args, file);
        status = child.wait(std::chrono::seconds(60));
    }
    output = readFile(file);
    std::filesystem::remove(file);
    return status;
}

}  // namespace kv::test
