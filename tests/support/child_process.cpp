/*
 * Starts the test's helper programs and talks to them. startChild forks and execs one program: it
 * wires given descriptors to the standard streams, optionally puts a socket at descriptor 3 with
 * LISTEN_FDS and LISTEN_PID, merges the environment, and has the child killed if the parent dies.
 * ChildProcess feeds lines to the child's stdin through a pipe and sends stdout and stderr to one
 * file, which output() reads back; the exit status is cached in status_ once the child is reaped.
 * LineChild instead reads the child's stdout through a pipe and hands it out a line at a time from
 * buffer_.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace kv::test {

namespace {

// In the child: fd becomes descriptor target, open across exec.
bool putAt(int fd, int target) {
    // A negative fd leaves the inherited descriptor as it is.
    if (fd < 0) return true;
    // dup2 onto the same descriptor would not clear close-on-exec, and the descriptors here are
    // opened with O_CLOEXEC, so the flag is cleared by hand.
    if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) >= 0;
}

int exitStatus(int status) {
    // The shell's rule: a child killed by SIGKILL (9) yields 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

pid_t startChild(const std::vector<std::string>& args, const ChildStreams& streams,
                 const ChildExtras& extras) {
    std::vector<std::string> all(args);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(extras.env);
    if (extras.activatedSocket >= 0) {
        envStrings.push_back("LISTEN_FDS=1");
        // Twenty NULs reserve room for the digits of any pid; envStrings is not resized after envp
        // points into it, so the child can write the digits in place without allocating, and the
        // trailing NULs end the value.
        envStrings.push_back("LISTEN_PID=" + std::string(20, '\0'));  // the pid goes in after fork
    }
    // An added "NAME=value" takes the place of the test's own NAME (getenv takes the first).
    auto added = [&envStrings](std::string_view entry) {
        // An entry without '=' counts as a name of its own (find gives npos, so substr takes it
        // all).
        const std::string_view name = entry.substr(0, entry.find('='));
        for (const std::string& e : envStrings)
            if (std::string_view(e).substr(0, e.find('=')) == name) return true;
        return false;
    };
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (!added(*e)) envp.push_back(*e);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* pidText =
        extras.activatedSocket >= 0 ? envStrings.back().data() + std::strlen("LISTEN_PID=") : nullptr;
    const int activated = extras.activatedSocket;
    const std::string cwd = extras.workingDir.string();
    // Forked by hand rather than with posix_spawn for PR_SET_PDEATHSIG. Only async-signal-safe
    // calls between fork and exec.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The getppid check catches a parent that died before the death signal was set; 127 is the
        // same code as a failed exec.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        if (!putAt(streams.in, 0) || !putAt(streams.out, 1) || !putAt(streams.err, 2)) _exit(127);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        if (activated >= 0) {
            if (!putAt(activated, 3)) _exit(127);
            char digits[20];
            int n = 0;
            // The digits come out least significant first and are reversed into place: pid 4321
            // gives 1,2,3,4 and then writes "4321".
            for (pid_t p = getpid(); p > 0; p /= 10) digits[n++] = char('0' + p % 10);
            for (int i = 0; i < n; ++i) pidText[i] = digits[n - 1 - i];
        }
        // A bare name is looked up in PATH, as a shell would (system commands).
        if (std::strchr(argv[0], '/'))
            execve(argv[0], argv.data(), envp.data());
        else
            execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(errno));
    return pid;
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& outFile, const ChildExtras& extras)
    : outFile_(outFile) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // O_APPEND lets stdout and stderr, which share this descriptor, interleave without overwriting
    // each other.
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in[0]), close(in[1]);
        throw std::runtime_error("cannot open " + outFile.string());
    }
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        pid_ = startChild(argv, {in[0], out, out}, extras);
    } catch (...) {
        close(in[0]), close(in[1]), close(out);
        throw;
    }
    // The child holds its own copies; the parent keeps only the write end of the stdin pipe.
    close(in[0]);
    close(out);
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
    if (write(stdin_.get(), l.data(), l.size()) != ssize_t(l.size()))
        throw std::runtime_error("cannot write to child");
}

void ChildProcess::signal(int sig) {
    // Once reaped, the pid may belong to another process, so no signal is sent.
    if (status_ < 0) ::kill(pid_, sig);
}

bool ChildProcess::running() {
    if (status_ >= 0) return false;
    int st = 0;
    // WNOHANG keeps this from blocking; the cached status stops later calls from calling waitpid
    // again.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = exitStatus(st);
        return false;
    }
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    // If the child outlives the timeout, status_ is still negative and that is what is returned.
    waitFor([&] { return !running(); }, timeout);
    return status_;
}

std::string ChildProcess::output() const {
    return readFile(outFile_);
}

LineChild::LineChild(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    UniqueFd readEnd(out[0]);
    // Closing this end on return lets the read end see EOF once the child exits.
    const UniqueFd writeEnd(out[1]);  // the child's copy; ours goes when this returns
    pid_ = startChild(args, {-1, writeEnd.get(), -1});
    fd_ = std::move(readEnd);
}

LineChild::~LineChild() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

std::string LineChild::line() {
    // Both a timeout and EOF give "", so they cannot be told apart from an empty line.
    return line(std::chrono::seconds(10)).value_or("");
}

std::optional<std::string> LineChild::line(std::chrono::milliseconds timeout) {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + timeout;
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string l = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return l;
        }
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        // The buffer is checked before the deadline, so a complete line already read is returned
        // even after time is up.
        if (left.count() < 0) return std::nullopt;
        pollfd p{fd_.get(), POLLIN, 0};
        // One millisecond more: poll rounds down, and a zero timeout still takes what is there.
        if (::poll(&p, 1, int(left.count()) + 1) <= 0) continue;
        char b[4096];
        ssize_t n = ::read(fd_.get(), b, sizeof b);
        // On EOF or an error, a partial line without a newline stays in buffer_, where pending()
        // can see it.
        if (n <= 0) return std::nullopt;
        buffer_.append(b, size_t(n));
    }
}

std::string LineChild::pending() {
    pollfd p{fd_.get(), POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
        char b[256];
        ssize_t n = ::read(fd_.get(), b, sizeof b);
        if (n <= 0) break;
        buffer_.append(b, size_t(n));
    }
    // Returns all buffered text, including complete lines that line() has not yet taken, and
    // consumes none of it.
    return buffer_;
}

int LineChild::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return exitStatus(status);
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
               std::string& output) {
    auto file = std::filesystem::temp_directory_path() /
                ("kvrun-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()));
    int status;
    {
        // The scope runs the destructor, which kills a child still running after 60 seconds,
        // before the file is read.
        ChildProcess child(program, args, file);
        status = child.wait(std::chrono::seconds(60));
    }
    output = readFile(file);
    std::filesystem::remove(file);
    return status;
}

}  // namespace kv::test
