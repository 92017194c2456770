/*
 * Locates and runs the project's programs. binDir picks their folder and findInPath searches PATH.
 * runProgram starts a program through startChild with all three standard streams on pipes,
 * collects both outputs until they close, and then waits for it to exit.
 */
#include "tests/support/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace kv::test {

std::filesystem::path binDir() {
    if (const char* d = std::getenv("KV_BIN_DIR"); d && *d) return d;
    // Without a non-empty KV_BIN_DIR, the folder is bin beside the test binary's parent folder:
    // /build/tests/kv_tests gives /build/bin.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

std::filesystem::path findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path && *path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= lets an empty last entry (after a trailing ':') be tried too; an empty path comes
    // back when no entry holds an executable with that name.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

ProgramResult runProgram(const std::string& name, const std::vector<std::string>& args,
                         const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe");
    std::string path = (binDir() / name).string();
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = -1;
    try {
        pid = startChild(argv, {in[0], out[1], err[1]});
    } catch (...) {
        pid = -1;
    }
    // The parent closes the child's ends at once, because its own copies of the write ends would
    // otherwise keep the reads below from ever reaching end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]), close(out[0]), close(err[0]);
        throw std::runtime_error("cannot start " + path);
    }
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    ProgramResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts along with POLLIN, so a stream whose writer has closed is read once
            // more, returns 0, and is closed, which lowers open.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, unlike ChildProcess::wait, which gives 128 plus the
    // signal.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace kv::test
