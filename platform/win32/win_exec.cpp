#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "common/split_text.h"
#include "platform/win32/win32.h"

extern char** environ;

namespace kv::win32 {
namespace {

constexpr UINT kStarted = 33;  // any value above 31 means success

std::function<void(const std::string&)>& programStartListener() {
    static std::function<void(const std::string&)> listener;
    return listener;
}

std::vector<std::string> words(const std::string& text) {
    return splitNonEmpty(text, " \t");
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Program {
    std::string windowsPath;
    std::string hostPath;
    std::vector<std::string> args;
};

// The program and its arguments. An unquoted path with blanks ("C:\Program Files\...") is taken
// as the shortest run of words that names an existing file, as Windows does.
Program parse(const std::string& commandLine) {
    Program p;
    size_t start = commandLine.find_first_not_of(" \t");
    if (start == std::string::npos) return p;
    if (commandLine[start] == '"') {
        size_t end = commandLine.find('"', start + 1);
        if (end == std::string::npos) end = commandLine.size();
        p.windowsPath = commandLine.substr(start + 1, end - start - 1);
        p.hostPath = windowsPathToHost(p.windowsPath);
        if (end < commandLine.size()) p.args = words(commandLine.substr(end + 1));
        return p;
    }
    std::vector<std::string> all = words(commandLine);
    std::string candidate;
    for (size_t i = 0; i < all.size(); ++i) {
        candidate += (i ? " " : "") + all[i];
        std::string host = windowsPathToHost(candidate);
        if (isRegularFile(host) || i + 1 == all.size()) {
            p.windowsPath = candidate;
            p.hostPath = host;
            p.args.assign(all.begin() + long(i) + 1, all.end());
            return p;
        }
    }
    return p;
}

}  // namespace

UINT WinExec(const std::string& commandLine, UINT /*show: no windows to show here*/) {
    Program p = parse(commandLine);
    if (p.hostPath.empty()) return ERROR_PATH_NOT_FOUND;
    if (!isRegularFile(p.hostPath)) return ERROR_FILE_NOT_FOUND;

    std::vector<std::string> argStore{p.windowsPath};
    argStore.insert(argStore.end(), p.args.begin(), p.args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Its own session: the program outlives the control panel and its terminal, as on Windows.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, p.hostPath.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_BAD_FORMAT;

    // Nobody waits for the program; reap it when it ends so that it leaves no zombie behind.
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    if (programStartListener()) programStartListener()(commandLine);
    return kStarted;
}

void setProgramStartListener(std::function<void(const std::string& commandLine)> listener) {
    programStartListener() = std::move(listener);
}

}  // namespace kv::win32
