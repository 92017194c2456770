#include "platform/machine/machine_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/unique_fd.h"
#include "platform/machine/path_walk.h"

namespace fs = std::filesystem;

namespace kv::machine {
namespace {

// The root as last checked, held open so that a folder swapped in its place later changes nothing;
// its folders run/ and dosdevices/ are held once checked. Checked again when KORVALEN_ROOT names
// another root.
struct Held {
    std::mutex lock;
    std::string path;
    UniqueFd root;
    std::map<std::string, UniqueFd> folders;
};

Held& held() {
    static Held* h = new Held;
    return *h;
}

// Checks the root (and its folders) and holds it; keeps the descriptor held before when it is
// still the same folder, so that paths made from it stay good. Caller holds the lock.
void checkAndHold(Held& h, const fs::path& root) {
    UniqueFd fd = walkToRoot(root);
    for (const char* folder : {"run", "dosdevices", "windows"}) (void)checkHeldFolder(fd.get(), root, folder);
    struct stat now {
    }, before{};
    if (h.root && h.path == root.string() && ::fstat(fd.get(), &now) == 0 &&
        ::fstat(h.root.get(), &before) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino &&
        before.st_nlink > 0)
        return;
    h.folders.clear();
    h.root = std::move(fd);
    h.path = root.string();
}

void checkRoot(const fs::path& root) {
    std::lock_guard g(held().lock);
    checkAndHold(held(), root);
}

// The held root's folder, checked and held; -1 (errno set) when it is missing or the root cannot
// be held. Caller holds the lock.
int heldFolder(Held& h, const std::string& name) {
    const fs::path root = rootPath();
    if (!h.root || h.path != root.string()) {
        try {
            checkAndHold(h, root);
        } catch (const RootError&) {
            errno = EACCES;
            return -1;
        }
    }
    auto it = h.folders.find(name);
    if (it != h.folders.end()) return it->second.get();
    UniqueFd fd;
    try {
        fd = checkHeldFolder(h.root.get(), root, name.c_str());
    } catch (const RootError&) {
        errno = EACCES;
        return -1;
    }
    if (!fd) {
        errno = ENOENT;
        return -1;
    }
    return h.folders.emplace(name, std::move(fd)).first->second.get();
}

// The folder a path of the root's lies in, when it is one of the held folders ("run", ...).
std::string heldFolderOf(const fs::path& file) {
    const fs::path parent = file.parent_path();
    for (const char* name : {"run", "dosdevices"})
        if (parent == rootPath() / name) return name;
    return {};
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
fs::path driverLoadFile() {
    return runDir() / "driver.load";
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
    std::lock_guard g(held().lock);
    checkAndHold(held(), root);
    // The folders are made in the root as held, whatever stands at its path by now.
    const int rootFd = held().root.get();
    bool made = false;
    for (const char* d : {"dosdevices", "windows", "windows/Cursors", "run"}) {
        // mkdir's mode is cut by the umask: the folder is made owner-only again.
        if (::mkdirat(rootFd, d, 0700) == 0) {
            made = true;
            if (::fchmodat(rootFd, d, 0700, 0) != 0)
                throw RootError("cannot make folder " + (root / d).string() +
                                " owner-only: " + std::strerror(errno));
        } else if (errno != EEXIST) {
            throw RootError("cannot create folder " + (root / d).string() + ": " + std::strerror(errno));
        }
    }
    // The folders just made are checked and held as the others were.
    if (made) checkAndHold(held(), root);
    return root;
}

int openRunFile(const fs::path& file, int flags) {
    // A file of run/ is opened relative to the folder as checked, so that a run/ swapped since
    // changes nothing; a file elsewhere (tests) by its path, still without following a link.
    std::unique_lock g(held().lock);
    const std::string folder = heldFolderOf(file);
    int dirFd = AT_FDCWD;
    std::string name = file.string();
    if (!folder.empty()) {
        dirFd = heldFolder(held(), folder);
        if (dirFd < 0) return -1;
        name = file.filename().string();
    } else {
        g.unlock();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::openat(dirFd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            return fd;
        }
        if (errno != EEXIST) return -1;
        // O_NONBLOCK: a FIFO in its place must not hang the open; it is refused below.
        fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK);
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

fs::path heldPath(const std::string& folder, const std::string& name) {
    std::lock_guard g(held().lock);
    const int fd = heldFolder(held(), folder);
    if (fd < 0) return {};
    // The kernel's name of the descriptor held: what lies behind it is the folder as checked.
    return fs::path("/proc/self/fd") / std::to_string(fd) / name;
}

UniqueFd heldFolderFor(const fs::path& dir) {
    const fs::path root = rootPath().lexically_normal();
    const fs::path wanted = dir.lexically_normal();
    std::lock_guard g(held().lock);
    int fd = -1;
    if (wanted == root || wanted == root / "") {
        Held& h = held();
        if (!h.root || h.path != rootPath().string()) {
            try {
                checkAndHold(h, rootPath());
            } catch (const RootError&) {
                return {};
            }
        }
        fd = h.root.get();
    } else {
        for (const char* name : {"run", "dosdevices", "windows"})
            if (wanted == root / name || wanted == root / name / "") fd = heldFolder(held(), name);
    }
    return UniqueFd(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

std::optional<ComLinkState> comLinkState(int n) {
    if (n < 1) return std::nullopt;
    std::lock_guard g(held().lock);
    const int dosDevices = heldFolder(held(), "dosdevices");
    if (dosDevices < 0) return std::nullopt;
    const std::string name = "com" + std::to_string(n);
    struct stat st {};
    if (::fstatat(dosDevices, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return std::nullopt;
    char buf[PATH_MAX];
    const ssize_t len = ::readlinkat(dosDevices, name.c_str(), buf, sizeof buf);
    if (len <= 0 || size_t(len) >= sizeof buf) return std::nullopt;
    ComLinkState state;
    state.target = std::string(buf, size_t(len));
    state.inode = st.st_ino;
    state.changed = st.st_ctim;
    const fs::path target(state.target);
    state.device = target.is_absolute() ? target : dosDevicesDir() / target;
    return state;
}

fs::path comDevice(const std::string& comName) {
    if (comName.size() < 4 || comName.size() > 6) return {};
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(comName[i])) != "COM"[i]) return {};
    for (size_t i = 3; i < comName.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(comName[i]))) return {};
    auto state = comLinkState(std::stoi(comName.substr(3)));
    return state ? state->device : fs::path();
}

}  // namespace kv::machine
