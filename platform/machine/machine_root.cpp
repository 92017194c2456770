#include "platform/machine/machine_root.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "common/unique_fd.h"

namespace fs = std::filesystem;

namespace kv::machine {
namespace {

std::string ownerName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[1024];
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return "user " + std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

// Refuses a root that another user could have prepared or can still change: it must be a folder
// of the user (reached, if through a link, by a link of the user) that group and others cannot
// write.
void checkRoot(const fs::path& root) {
    const std::string r = root.string();
    const uid_t me = ::geteuid();
    struct stat link {};
    if (::lstat(root.c_str(), &link) != 0) {
        if (errno == ENOENT)
            throw RootError("machine root " + r +
                            " does not exist: set it up with `kvreg install` or point KORVALEN_ROOT at an "
                            "installed root");
        throw RootError("cannot reach machine root " + r + ": " + std::strerror(errno) +
                        ": make it and the folders above it readable by you");
    }
    if (S_ISLNK(link.st_mode) && link.st_uid != me)
        throw RootError("machine root " + r + " is a link made by " + ownerName(link.st_uid) +
                        ", not by you: point KORVALEN_ROOT at a folder of your own");
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
        throw RootError("cannot reach machine root " + r + ": " + std::strerror(errno) +
                        ": point KORVALEN_ROOT at a folder of your own");
    if (!S_ISDIR(st.st_mode))
        throw RootError("machine root " + r +
                        " is not a folder: point KORVALEN_ROOT at a folder of your own");
    if (st.st_uid != me)
        throw RootError("machine root " + r + " belongs to " + ownerName(st.st_uid) +
                        ", not to you: point KORVALEN_ROOT at a folder of your own");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        throw RootError("machine root " + r + " can be written by group or others: run chmod go-w " + r);
    if (::access(root.c_str(), R_OK | X_OK) != 0)
        throw RootError("cannot read machine root " + r + ": " + std::strerror(errno) + ": run chmod u+rwx " +
                        r);
}

}  // namespace

fs::path rootPath() {
    if (const char* r = std::getenv("KORVALEN_ROOT"); r && *r) return fs::path(r);
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) return fs::path(s) / "korvalen";
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw RootError("no machine root: set KORVALEN_ROOT or HOME");
    return fs::path(home) / ".local" / "state" / "korvalen";
}

fs::path registryFile() {
    return rootPath() / "registry.db";
}
fs::path dosDevicesDir() {
    return rootPath() / "dosdevices";
}
fs::path windowsDir() {
    return rootPath() / "windows";
}
fs::path runDir() {
    return rootPath() / "run";
}
fs::path kvdPidFile() {
    return runDir() / "kvd.pid";
}
fs::path comLink(int n) {
    return dosDevicesDir() / ("com" + std::to_string(n));
}

void makePrivateDir(const fs::path& dir) {
    // The missing folders, deepest first.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT)
            throw RootError("cannot create folder " + dir.string() + ": " + p.string() + ": " +
                            std::strerror(errno));
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // mkdir's mode is cut by the umask; chmod then sets exactly owner-only.
        if (::mkdir(it->c_str(), 0700) == 0)
            ::chmod(it->c_str(), 0700);
        else if (errno != EEXIST)
            throw RootError("cannot create folder " + it->string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw RootError("cannot create folder " + dir.string() + ": something else is in its place");
}

fs::path existingRoot() {
    fs::path root = rootPath();
    checkRoot(root);
    return root;
}

fs::path ensureRoot() {
    fs::path root = rootPath();
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 && errno == ENOENT) makePrivateDir(root);
    checkRoot(root);
    for (const fs::path& d : {dosDevicesDir(), windowsDir(), windowsDir() / "Cursors", runDir()})
        makePrivateDir(d);
    return root;
}

int openRunFile(const fs::path& file, int flags) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(file.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            return fd;
        }
        if (errno != EEXIST) return -1;
        // O_NONBLOCK: a FIFO in its place must not hang the open; it is refused below.
        fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) continue;  // removed meanwhile: create it after all
            return -1;
        }
        UniqueFd opened(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            errno = EPERM;
            return -1;
        }
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
        return opened.release();
    }
    return -1;
}

fs::path comDevice(const std::string& comName) {
    if (comName.size() < 4 || comName.size() > 6) return {};
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(comName[i])) != "COM"[i]) return {};
    for (size_t i = 3; i < comName.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(comName[i]))) return {};
    int n = std::stoi(comName.substr(3));
    if (n < 1) return {};
    fs::path link = comLink(n);
    std::error_code ec;
    if (!fs::is_symlink(link, ec)) return {};
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return {};
    return target.is_absolute() ? target : dosDevicesDir() / target;
}

}  // namespace kv::machine
