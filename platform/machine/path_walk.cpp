/*
 * Opens a configured root folder by walking from / one name at a time with O_PATH and O_NOFOLLOW,
 * checking each folder's owner and write bits before moving into it, and following a link only
 * when root or the effective user made it. Walk holds the current descriptor and its textual path;
 * a followed link's target is spliced into the queue of remaining names, and its end is recorded
 * so that a link to nothing is never turned into a new folder. walkToRoot makes the path absolute
 * and runs one Walk, checkHeldFolder applies the root's own checks to a child of the held
 * descriptor, and openBeneath opens below a held descriptor with openat2 resolve flags or, failing
 * that, one O_NOFOLLOW openat per name. Every refusal is a RootError whose message names a remedy.
 */
#include "platform/machine/path_walk.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <system_error>
#include <vector>

#include "platform/machine/machine_root.h"

namespace fs = std::filesystem;

namespace kv::machine {

// The passwd entry must fit in the 1024-byte buffer; a failed lookup, an unknown uid or an entry
// too large for it all fall back to the bare "uid N".
std::string ownerName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[1024];
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return "user " + std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

// getgroups(0, nullptr) only reports the count; the second call may fill fewer entries if the
// groups changed in between, so the loop stops at what it returned, and a failure (-1) matches
// nothing.
bool inGroup(gid_t gid) {
    if (::getegid() == gid) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(size_t(n), 0);
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[size_t(i)] == gid) return true;
    return false;
}

// Shared only for a setgid directory that we own or whose group we are in; a failed fstat, a
// non-folder or a folder without setgid all give the default, unshared value.
RootSharing sharingOf(int rootFd) {
    struct stat st {};
    if (::fstat(rootFd, &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISGID)) return {};
    if (st.st_uid != ::geteuid() && !inGroup(st.st_gid)) return {};
    return RootSharing{true, st.st_uid, st.st_gid};
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on links in one lookup
constexpr const char* kOwnFolder = "point KORVALEN_ROOT at a folder of your own";

// Owned by uid 0 or by the effective uid; the real uid does not count.
bool trusted(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// In a shared root a folder of the sharing group may be group-writable, so only the other-write
// bit refuses it. For example, mode 0770 with the sharing gid passes, while the same mode with any
// other gid, or with no sharing, is refused.
bool writableByOthers(const struct stat& st, const RootSharing& sharing = {}) {
    if (sharing.shared && st.st_gid == sharing.group) return st.st_mode & S_IWOTH;
    return st.st_mode & (S_IWGRP | S_IWOTH);
}

// A folder inside the root: the user's, or in a shared root its owner's.
bool ownFolder(const struct stat& st, const RootSharing& sharing) {
    return st.st_uid == ::geteuid() || (sharing.shared && st.st_uid == sharing.owner);
}

// Keeps the top from giving "//name": joined("/", "home") is "/home", joined("/home", "u") is
// "/home/u".
std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// One walk from / to the root; `r` is the root as configured, for the messages.
class Walk {
public:
    Walk(std::string r, bool create) : r_(std::move(r)), create_(create) {}

    // Each name is opened relative to the descriptor of the folder checked before it, so a path
    // changed between checks cannot redirect the walk. Trailing slashes give empty names and are
    // dropped along with "."; "/home/u/root/." becomes home, u, root, so root is still the last
    // name and gets the root checks.
    UniqueFd run(const fs::path& absolute) {
        startAtTop();
        std::deque<std::string> todo;
        for (const auto& part : absolute.relative_path())
            if (!part.empty() && part != ".") todo.push_back(part.string());
        if (todo.empty()) checkRootFolder(at_.get());  // the root is / itself
        while (!todo.empty()) {
            const std::string name = todo.front();
            todo.pop_front();
            if (name.empty() || name == ".") continue;
            // ".." is opened from the held descriptor, so it reaches the real parent of the folder
            // held, whatever here_ says; here_ is only trimmed textually for messages, and the
            // parent of "/" stays "/". When ".." is the last name, the folder it reaches is
            // checked as the root.
            if (name == "..") {
                step(UniqueFd(::openat(at_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)), "..");
                here_ = fs::path(here_).parent_path().string();
                if (todo.empty()) checkRootFolder(at_.get());
                continue;
            }
            const std::string path = joined(here_, name);
            // The last name of a link's target: a link to nothing is refused, never completed.
            while (!linkEnds_.empty() && linkEnds_.back() > todo.size()) linkEnds_.pop_back();
            const bool endOfLink = !linkEnds_.empty() && linkEnds_.back() == todo.size();
            // O_NOFOLLOW with O_PATH opens a link itself rather than its target, so the fstat
            // below sees the link and its owner.
            UniqueFd next(::openat(at_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            // Made only here, below the folders checked so far: a way that is refused further up
            // never gets a folder.
            if (!next && errno == ENOENT && create_ && !endOfLink) next = makeFolder(name, path);
            // A missing name that may not be created reaches unreachable with the ENOENT left by
            // openat or by makeFolder.
            if (!next) unreachable(path);
            struct stat st {};
            if (::fstat(next.get(), &st) != 0) unreachable(path);
            // A link whose target has no names (such as "/") leaves the queue empty, and the
            // folder the walk then holds is checked as the root.
            if (S_ISLNK(st.st_mode)) {
                follow(next.get(), st, path, todo);
                if (todo.empty()) checkRootFolder(at_.get());
                continue;
            }
            // Only the last name is checked as the root (it must be the user's); the folders
            // before it may also be root's, and sticky ones may be writable.
            const bool last = todo.empty();
            if (!S_ISDIR(st.st_mode)) {
                if (last) throw RootError("machine root " + r_ + " is not a folder: " + kOwnFolder);
                throw RootError("machine root " + r_ + " is reached through " + path +
                                ", which is not a folder: " + kOwnFolder);
            }
            if (last)
                checkRootFolder(next.get());
            else
                checkFolderOnTheWay(st, path);
            // The walk moves on only after the checks pass, so the next openat starts from a
            // folder already accepted.
            at_ = std::move(next);
            here_ = path;
        }
        // Ownership of the final descriptor passes to the caller; it is the O_PATH descriptor of
        // the last name, the O_RDONLY one makeFolder opened, or that of / for the root /.
        return std::move(at_);
    }

private:
    // Used at the start and again for each absolute link target, so / is checked every time the
    // walk restarts there.
    void startAtTop() {
        at_.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!at_) unreachable("/");
        struct stat st {};
        if (::fstat(at_.get(), &st) != 0) unreachable("/");
        checkFolderOnTheWay(st, "/");
        here_ = "/";
    }

    // A missing folder on the way (or the root itself), made in the folder checked last,
    // owner-only whatever the umask.
    UniqueFd makeFolder(const std::string& name, const std::string& path) {
        // The umask may strip bits from the mkdir mode (umask 0177 gives 0600), so fchmod sets
        // 0700 afterwards. fchmod does not work on an O_PATH descriptor, hence the O_RDONLY open;
        // if that open fails, the empty descriptor reaches unreachable with its errno.
        if (::mkdirat(at_.get(), name.c_str(), 0700) != 0) {
            if (errno != EEXIST)
                throw RootError("cannot create folder " + path + ": " + std::strerror(errno));
            // Made by someone else meanwhile: checked as whatever it is.
            return UniqueFd(::openat(at_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        UniqueFd made(::openat(at_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made && ::fchmod(made.get(), 0700) != 0)
            throw RootError("cannot make folder " + path + " owner-only: " + std::strerror(errno));
        return made;
    }

    // Adopts the new folder, or reports the path with the errno of the open that failed.
    void step(UniqueFd next, const std::string& path) {
        if (!next) unreachable(path);
        at_ = std::move(next);
    }

    // A folder above the root: root's or the user's, and only they can change what it holds,
    // unless it is sticky (then nobody can take away or rename what another made in it).
    void checkFolderOnTheWay(const struct stat& st, const std::string& path) {
        // Folders on the way get no allowance for a shared root: a group-writable folder above the
        // root is refused unless it is sticky.
        if (!trusted(st.st_uid))
            throw RootError("machine root " + r_ + " lies in " + path + ", which belongs to " +
                            ownerName(st.st_uid) + ": " + kOwnFolder);
        if (writableByOthers(st) && !(st.st_mode & S_ISVTX))
            throw RootError("machine root " + r_ + " lies in " + path +
                            ", which group or others can write: run chmod go-w " + path + " or " +
                            kOwnFolder);
    }

    // Reached for the last name of the walk, or for the folder held when the queue runs out at /
    // or after ".." or a link.
    void checkRootFolder(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) unreachable(r_);
        if (!S_ISDIR(st.st_mode)) throw RootError("machine root " + r_ + " is not a folder: " + kOwnFolder);
        // A shared root is its owner's, used by the members of its group.
        const RootSharing sharing = sharingOf(fd);
        // Whether the folder is shared is read from the folder itself: its setgid bit, owner and
        // group.
        if (!ownFolder(st, sharing))
            throw RootError("machine root " + r_ + " belongs to " + ownerName(st.st_uid) +
                            ", not to you: " + kOwnFolder);
        if (writableByOthers(st, sharing))
            throw RootError("machine root " + r_ + " can be written by group or others: run chmod go-w " +
                            r_);
        // An owner needs u+rx; a member of a shared root's group needs g+rx. For a shared root of
        // mode 02750 owned by someone else, 0750 holds S_IRGRP and S_IXGRP, so it passes. An
        // effective uid of 0 skips the test.
        const mode_t readable = st.st_uid == ::geteuid() ? (S_IRUSR | S_IXUSR) : (S_IRGRP | S_IXGRP);
        if (::geteuid() != 0 && (st.st_mode & readable) != readable)
            throw RootError("cannot read machine root " + r_ +
                            ": it is not readable and searchable by you: run "
                            "chmod u+rwx " +
                            r_);
    }

    // A link on the way is followed only when root or the user made it.
    void follow(int link, const struct stat& st, const std::string& path, std::deque<std::string>& todo) {
        if (!trusted(st.st_uid)) {
            std::error_code ec;  // no current folder: the message names the link on the way
            // Tells the root itself being another user's link apart from a link further up:
            // nothing left to walk, no link followed yet, and the path equal to the configured
            // root made absolute and normalized. A root of /home/u/r that is such a link gets "is
            // a link made by"; a link at /home/u on the way gets "is reached through the link".
            if (todo.empty() && followed_ == 0 && path == fs::absolute(r_, ec).lexically_normal().string())
                throw RootError("machine root " + r_ + " is a link made by " + ownerName(st.st_uid) +
                                ", not by you: " + kOwnFolder);
            throw RootError("machine root " + r_ + " is reached through the link " + path + " made by " +
                            ownerName(st.st_uid) + ": " + kOwnFolder);
        }
        // The count covers the whole walk, across every link and restart; the 41st link fails with
        // ELOOP.
        if (++followed_ > kMaxLinks) {
            errno = ELOOP;
            unreachable(path);
        }
        char buf[PATH_MAX];
        // An empty name with an O_PATH descriptor reads the link that descriptor refers to, so the
        // link is not looked up again by name; an empty or truncated target is refused.
        const ssize_t n = ::readlinkat(link, "", buf, sizeof buf);
        if (n <= 0 || size_t(n) >= sizeof buf) unreachable(path);
        const fs::path target(std::string(buf, size_t(n)));
        std::deque<std::string> parts;
        for (const auto& part : target.relative_path())
            if (!part.empty() && part != ".") parts.push_back(part.string());
        // The count is recorded before the target's names are put in front, so it marks what
        // follows the target. A relative target is walked from the folder holding the link, which
        // is still at_; an absolute one restarts at / with here_ reset.
        linkEnds_.push_back(todo.size());
        todo.insert(todo.begin(), parts.begin(), parts.end());
        if (target.is_absolute()) startAtTop();
    }

    // errno is saved first, since building the message may change it. ENOENT before any link means
    // the configured path itself is missing; ENOENT after a link, or ELOOP, points to using
    // another folder; other errors, such as EACCES, ask for read access.
    [[noreturn]] void unreachable(const std::string& path) {
        const int err = errno;
        if (err == ENOENT && followed_ == 0)
            throw RootError("machine root " + r_ +
                            " does not exist: set it up with `kvreg install` or point KORVALEN_ROOT at an "
                            "installed root");
        if (err == ENOENT || err == ELOOP)
            throw RootError("cannot reach machine root " + r_ + ": " + path + ": " + std::strerror(err) +
                            ": " + kOwnFolder);
        throw RootError("cannot reach machine root " + r_ + ": " + path + ": " + std::strerror(err) +
                        ": make it and the folders above it readable by you");
    }

    // The root as configured, used only in messages.
    std::string r_;
    // Whether missing folders may be made with makeFolder.
    bool create_;
    std::vector<size_t> linkEnds_;  // what is left to walk once a followed link's target is walked
    // The folder checked last, which every next openat starts from.
    UniqueFd at_;
    // The textual path of at_, used to build the names in messages and to match the root itself in
    // follow.
    std::string here_;
    // Links followed so far in the walk, counted against kMaxLinks.
    int followed_ = 0;
};

// An absolute path gives a "/" element and ".." would climb, so both fail with EXDEV; a path with
// no names fails with EINVAL. "a/./b" opens a and then b, and "a/../b" is refused. Each folder is
// opened O_NOFOLLOW from the one before, and the last name gets the caller's flags plus
// O_NOFOLLOW.
UniqueFd openBeneathByHand(int dirFd, const std::string& relative, int flags, mode_t mode) {
    fs::path rel(relative);
    std::vector<std::string> parts;
    for (const auto& part : rel) {
        const std::string p = part.string();
        if (p.empty() || p == ".") continue;
        if (p == ".." || p == "/") {
            errno = EXDEV;
            return {};
        }
        parts.push_back(p);
    }
    if (parts.empty()) {
        errno = EINVAL;
        return {};
    }
    UniqueFd at;
    int from = dirFd;
    // parts is not empty here, so i + 1 < size opens every name but the last as a folder.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        at.reset(::openat(from, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!at) return {};
        from = at.get();
    }
    return UniqueFd(::openat(from, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

}  // namespace

UniqueFd walkToRoot(const fs::path& root, bool create) {
    std::error_code ec;
    // A relative root is made absolute against the current directory; messages still use the root
    // as it was given.
    const fs::path absolute = root.is_absolute() ? root : fs::absolute(root, ec);
    if (ec) throw RootError("cannot reach machine root " + root.string() + ": " + ec.message());
    return Walk(root.string(), create).run(absolute);
}

// A missing folder is not an error: the caller gets an empty descriptor. The link check comes
// before the type check, so a link gets its own message naming who made it.
UniqueFd checkHeldFolder(int dirFd, const fs::path& dir, const char* name, const RootSharing& sharing) {
    const std::string folder = (dir / name).string();
    UniqueFd fd(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return {};
        throw RootError("cannot reach " + folder + " of the machine root: " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw RootError("cannot reach " + folder + " of the machine root: " + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        throw RootError("machine root folder " + folder + " is a link (made by " + ownerName(st.st_uid) +
                        "): remove it and run `kvreg install` to make the folder");
    if (!S_ISDIR(st.st_mode))
        throw RootError("machine root folder " + folder +
                        " is not a folder: remove it and run `kvreg install` to make the folder");
    if (!ownFolder(st, sharing))
        throw RootError("machine root folder " + folder + " belongs to " + ownerName(st.st_uid) +
                        ", not to you: remove it and run `kvreg install` to make the folder");
    if (writableByOthers(st, sharing))
        throw RootError("machine root folder " + folder +
                        " can be written by group or others: run chmod go-w " + folder);
    return fd;
}

UniqueFd openBeneath(int dirFd, const std::string& relative, int flags, mode_t mode) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC);
    // The mode is passed only with O_CREAT or O_TMPFILE, since openat2 refuses a nonzero mode
    // otherwise.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how);
    // Only ENOSYS and EPERM fall back to the hand walk; every other failure, such as ELOOP for a
    // link or EXDEV for a way out, is returned with openat2's errno.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return UniqueFd(int(fd));
        // No openat2 (an older kernel, or a seccomp filter that does not know it): by hand.
#endif
    return openBeneathByHand(dirFd, relative, flags, mode);
}

}  // namespace kv::machine
