/*
 * Starts a program with its standard output on a pipe and gives that output back a line at a time.
 * The constructor spawns the program and keeps the pipe's read end. line() and pending() fill one
 * shared buffer, so text that pending() has read is still there for a later line(). wait() reaps
 * the child, and the destructor kills and reaps it only when wait() was not called.
 */
#include "platform/testsupport/line_child.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

extern char** environ;

namespace kv::test {

LineChild::LineChild(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // When the spawn fails, pid_ is -1, so wait() returns -1 and the destructor sends no signal.
    // The pipe then has no writer, so line() returns "".
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    fd_.reset(out[0]);
}

LineChild::~LineChild() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

std::string LineChild::line() {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + seconds(10);
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string l = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return l;
        }
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        pollfd p{fd_.get(), POLLIN, 0};
        // Each poll waits only for what is left of the ten seconds, so a child that writes a byte
        // at a time still ends at the deadline.
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return "";
        char b[256];
        ssize_t n = ::read(fd_.get(), b, sizeof b);
        if (n <= 0) return "";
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
    return buffer_;
}

int LineChild::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kv::test
