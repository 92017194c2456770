#include "platform/machine/machine_root.h"

#include <fcntl.h>
#include <grp.h>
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
    RootSharing sharing;
    std::map<std::string, UniqueFd> folders;
};

Held& held() {
    static Held* h = new Held;
    return *h;
}

// Checks the root (and its folders) and holds it; keeps the descriptor held before when it is
// still the same folder, so that paths made from it stay good. Caller holds the lock.
void checkAndHold(Held& h, const fs::path& root, bool create = false) {
    UniqueFd fd = walkToRoot(root, create);
    const RootSharing sharing = sharingOf(fd.get());
    for (const char* folder : {"run", "dosdevices", "windows"})
        (void)checkHeldFolder(fd.get(), root, folder, sharing);
    struct stat now {
    }, before{};
    if (h.root && h.path == root.string() && ::fstat(fd.get(), &now) == 0 &&
        ::fstat(h.root.get(), &before) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino &&
        before.st_nlink > 0) {
        h.sharing = sharing;
        return;
    }
    h.folders.clear();
    h.root = std::move(fd);
    h.sharing = sharing;
    h.path = root.string();
}

void checkRoot(const fs::path& root) {
    std::lock_guard g(held().lock);
    checkAndHold(held(), root);
}

// A folder held before, unless it was removed since (then it is looked up again).
int cachedFolder(Held& h, const std::string& name) {
    auto it = h.folders.find(name);
    if (it == h.folders.end()) return -1;
    struct stat st {};
    if (::fstat(it->second.get(), &st) == 0 && st.st_nlink > 0) return it->second.get();
    h.folders.erase(it);
    return -1;
}

// The root held, checked again when KORVALEN_ROOT names another one. Caller holds the lock.
void holdCurrentRoot(Held& h, const fs::path& root) {
    if (!h.root || h.path != root.string()) checkAndHold(h, root);
}

// A folder of the held root ("run", "run/windows"), each part checked (a folder of the user's,
// no link, that nobody else can write) and held; with make, a missing part is made in the part
// before it. An empty descriptor when a part is missing. Throws RootError. Caller holds the lock.
int holdFolder(Held& h, const fs::path& root, const std::string& name, bool make) {
    holdCurrentRoot(h, root);
    if (const int fd = cachedFolder(h, name); fd >= 0) return fd;
    const size_t slash = name.rfind('/');
    const std::string parentName = slash == std::string::npos ? "" : name.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    const int parent = parentName.empty() ? h.root.get() : holdFolder(h, root, parentName, make);
    if (parent < 0) return -1;
    const fs::path parentPath = parentName.empty() ? root : root / parentName;
    UniqueFd fd = checkHeldFolder(parent, parentPath, leaf.c_str(), h.sharing);
    if (!fd && make) {
        // mkdir's mode is cut by the umask: the folder is made owner-only (in a shared root: the
        // group's too, setgid as the root) again.
        const mode_t mode = h.sharing.shared ? 02770 : 0700;
        if (::mkdirat(parent, leaf.c_str(), mode) == 0) {
            const UniqueFd made(
                ::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!made || ::fchmod(made.get(), mode) != 0)
                throw RootError("cannot make folder " + (parentPath / leaf).string() +
                                " owner-only: " + std::strerror(errno));
        } else if (errno != EEXIST) {
            throw RootError("cannot create folder " + (parentPath / leaf).string() + ": " +
                            std::strerror(errno));
        }
        fd = checkHeldFolder(parent, parentPath, leaf.c_str(), h.sharing);
    }
    if (!fd) {
        errno = ENOENT;
        return -1;
    }
    return h.folders.insert_or_assign(name, std::move(fd)).first->second.get();
}

// The held root's folder, checked and held; -1 (errno set) when it is missing or the root cannot
// be held. Caller holds the lock.
int heldFolder(Held& h, const std::string& name) {
    try {
        return holdFolder(h, rootPath(), name, false);
    } catch (const RootError&) {
        errno = EACCES;
        return -1;
    }
}

// The folder a path of the root's lies in, when it is one of the held folders ("run", ...).
std::string heldFolderOf(const fs::path& file) {
    const fs::path parent = file.parent_path();
    for (const char* name : {"run", "dosdevices"})
        if (parent == rootPath() / name) return name;
    return {};
}

}  // namespace

bool systemRootUsable(const fs::path& systemRoot, const std::string& group) {
    struct group gr {};
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
    struct stat st {};
    if (::lstat(systemRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISGID) ||
        st.st_gid != found->gr_gid)
        return false;
    return st.st_uid == ::geteuid() || inGroup(found->gr_gid);
}

fs::path chooseRoot(const RootSources& sources) {
    if (!sources.envRoot.empty()) return sources.envRoot;
    fs::path own;
    if (!sources.stateHome.empty())
        own = fs::path(sources.stateHome) / "korvalen";
    else if (!sources.home.empty())
        own = fs::path(sources.home) / ".local" / "state" / "korvalen";
    struct stat st {};
    if (!own.empty() && ::lstat(own.c_str(), &st) == 0) return own;
    if (systemRootUsable(sources.systemRoot, sources.systemGroup)) return sources.systemRoot;
    if (own.empty()) throw RootError("no machine root: set KORVALEN_ROOT or HOME");
    return own;
}

namespace {

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

RootSources environmentSources() {
    RootSources sources;
    sources.envRoot = environment("KORVALEN_ROOT");
    sources.stateHome = environment("XDG_STATE_HOME");
    sources.home = environment("HOME");
    return sources;
}

}  // namespace

fs::path rootPath() {
    RootSources sources = environmentSources();
    if (!sources.envRoot.empty()) return sources.envRoot;
    // Asked for every file of the root: the choice is made once for the same environment.
    static std::mutex lock;
    static std::string chosenFor;
    static fs::path chosen;
    const std::string key = sources.stateHome + '\n' + sources.home;
    std::lock_guard g(lock);
    if (chosen.empty() || chosenFor != key) {
        chosen = chooseRoot(sources);
        chosenFor = key;
    }
    return chosen;
}

std::string rootDescription() {
    const RootSources sources = environmentSources();
    try {
        const fs::path root = rootPath();
        const char* why = !sources.envRoot.empty()               ? "KORVALEN_ROOT"
                          : root == fs::path(sources.systemRoot) ? "the system's, for the group korvalen"
                                                                 : "your own";
        return "machine root: " + root.string() + " (" + why + ")";
    } catch (const RootError& e) {
        return e.what();
    }
}

uid_t rootOwner() {
    std::lock_guard g(held().lock);
    Held& h = held();
    try {
        holdCurrentRoot(h, rootPath());
    } catch (const RootError&) {
        return ::geteuid();
    }
    return h.sharing.shared ? h.sharing.owner : ::geteuid();
}

std::optional<gid_t> rootGroup() {
    std::lock_guard g(held().lock);
    Held& h = held();
    try {
        holdCurrentRoot(h, rootPath());
    } catch (const RootError&) {
        return std::nullopt;
    }
    if (!h.sharing.shared) return std::nullopt;
    return h.sharing.group;
}

mode_t rootFileMode() {
    return rootGroup() ? 0660 : 0600;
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

fs::path makeRootFolder(const std::string& relative) {
    const fs::path root = rootPath();
    std::lock_guard g(held().lock);
    if (holdFolder(held(), root, relative, true) < 0)
        throw RootError("cannot create folder " + (root / relative).string() + ": " + std::strerror(errno));
    return root / relative;
}

fs::path existingRoot() {
    fs::path root = rootPath();
    checkRoot(root);
    return root;
}

fs::path ensureRoot() {
    fs::path root = rootPath();
    std::lock_guard g(held().lock);
    // The way is checked before anything is made, and each folder made in one checked before it:
    // a refused root leaves nothing behind.
    checkAndHold(held(), root, true);
    for (const char* d : {"dosdevices", "windows/Cursors", "run"}) holdFolder(held(), root, d, true);
    return root;
}

UniqueFd openRunFile(const fs::path& file, int flags) {
    // A file of run/ is opened relative to the folder as checked, so that a run/ swapped since
    // changes nothing; a file elsewhere (tests) by its path, still without following a link.
    std::unique_lock g(held().lock);
    const std::string folder = heldFolderOf(file);
    RootSharing sharing;
    int dirFd = AT_FDCWD;
    std::string name = file.string();
    if (!folder.empty()) {
        dirFd = heldFolder(held(), folder);
        if (dirFd < 0) return {};
        sharing = held().sharing;
        name = file.filename().string();
    } else {
        g.unlock();
    }
    const mode_t mode = sharing.shared ? 0660 : 0600;
    for (int attempt = 0; attempt < 2; ++attempt) {
        UniqueFd made(::openat(dirFd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
        if (made) {
            ::fchmod(made.get(), mode);
            return made;
        }
        if (errno != EEXIST) return {};
        // O_NONBLOCK: a FIFO in its place must not hang the open; it is refused below.
        UniqueFd opened(::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK));
        if (!opened) {
            if (errno == ENOENT) continue;  // removed meanwhile: create it after all
            return {};
        }
        struct stat st {};
        // In a shared root the group's files are the group's to use, as its folder is.
        const auto ours = [&] {
            return st.st_uid == ::geteuid() || (sharing.shared && st.st_gid == sharing.group);
        };
        if (::fstat(opened.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ours()) {
            errno = EPERM;
            return {};
        }
        const int status = ::fcntl(opened.get(), F_GETFL);
        if (status < 0 || ::fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return {};
        return opened;
    }
    return {};
}

fs::path heldFolderPath(const std::string& folder) {
    std::lock_guard g(held().lock);
    const int fd = heldFolder(held(), folder);
    if (fd < 0) return {};
    // The kernel's name of the descriptor held: what lies behind it is the folder as checked.
    return fs::path("/proc/self/fd") / std::to_string(fd);
}

fs::path heldPath(const std::string& folder, const std::string& name) {
    const fs::path dir = heldFolderPath(folder);
    return dir.empty() ? dir : dir / name;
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
