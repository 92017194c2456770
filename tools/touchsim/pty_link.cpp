#include "tools/touchsim/pty_link.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace kv::touchsim {

namespace fs = std::filesystem;

namespace {

// Unix98 pseudo-terminal slaves (/dev/pts/N) have these majors.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

bool isPtyTerminal(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned m = major(st.st_rdev);
    return m >= kPtySlaveMajorFirst && m <= kPtySlaveMajorLast;
}

// What stands at path, when touchsim may replace it.
struct Replaceable {
    bool absent = false;
    fs::path target;  // of the link standing there
};

// The target of a link as written, resolved against the link's folder when relative.
fs::path resolved(const fs::path& link, const fs::path& target) {
    return target.is_absolute() ? target : link.parent_path() / target;
}

// Throws LinkRefused for anything touchsim must not replace.
Replaceable checkReplaceable(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {true, {}};
        throw SystemError::fromErrno("cannot look at " + path.string(), errno);
    }
    if (!S_ISLNK(st.st_mode))
        throw LinkRefused(path.string() + " is not a link (a file or device is there); it is left as it is");
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) throw SystemError::fromErrno("cannot read the link " + path.string(), ec.value());
    const fs::path points = resolved(path, target);
    struct stat tst {};
    if (stat(points.c_str(), &tst) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return {false, target};  // dangling
    if (isPtyTerminal(points)) return {false, target};
    throw LinkRefused(path.string() + " links to " + target.string() +
                      ", which is not a pseudo-terminal; the link is left as it is");
}

bool sameLink(const fs::path& path, const fs::path& target) {
    std::error_code ec;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && fs::read_symlink(path, ec) == target &&
           !ec;
}

// Makes path a link to target in one step. expected: what must stand at path (nullopt: nothing).
// False when something else is there by now; throws when the link cannot be made.
bool placeLink(const fs::path& path, const fs::path& target, const std::optional<fs::path>& expected) {
    if (!expected) {
        if (symlink(target.c_str(), path.c_str()) == 0) return true;
        if (errno == EEXIST) return false;
        throw SystemError::fromErrno("link " + path.string(), errno);
    }
    fs::path tmp = path.string() + ".tmp" + std::to_string(getpid());
    std::error_code ec;
    fs::remove(tmp, ec);
    if (symlink(target.c_str(), tmp.c_str()) != 0)
        throw SystemError::fromErrno("link " + path.string(), errno);
    // Swap, then look at what was swapped out: a reader never sees the path missing, and a link
    // changed since it was checked is swapped back.
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        if (sameLink(tmp, *expected)) {
            fs::remove(tmp, ec);
            return true;
        }
        renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
        fs::remove(tmp, ec);
        return false;
    }
    // A file system without exchange: check again right before the replacing rename.
    int err = errno;
    if (err == EINVAL && !sameLink(path, *expected)) {
        fs::remove(tmp, ec);
        return false;
    }
    if (err != EINVAL || rename(tmp.c_str(), path.c_str()) != 0) {
        if (err == EINVAL) err = errno;
        fs::remove(tmp, ec);
        throw SystemError::fromErrno("link " + path.string(), err);
    }
    return true;
}

}  // namespace

PtyLink::PtyLink(const fs::path& link) : link_(link) {
    Replaceable before = checkReplaceable(link);
    if (!before.absent) replaced_ = before.target;
    // A link to a pseudo-terminal is never put back: its number is whichever terminal gets it
    // next, not the controller it stood for.
    putBack_ = replaced_ && !isPtyTerminal(resolved(link, *replaced_)) &&
               resolved(link, *replaced_).lexically_normal().parent_path() != "/dev/pts";

    // A throw below closes whatever was opened: the members are destroyed with the object.
    master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master_) throw SystemError::fromErrno("posix_openpt", errno);
    if (grantpt(master_.get()) != 0 || unlockpt(master_.get()) != 0)
        throw SystemError::fromErrno("pty set-up", errno);
    char name[128];
    if (ptsname_r(master_.get(), name, sizeof name) != 0) throw SystemError::fromErrno("ptsname", errno);
    terminal_ = name;
    terminalFd_.reset(open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!terminalFd_) throw SystemError::fromErrno("open " + terminal_, errno);
    // A serial line carries bytes as they are: no echo, no line editing, no translation.
    termios t{};
    if (tcgetattr(terminalFd_.get(), &t) != 0)
        throw SystemError::fromErrno("terminal settings of " + terminal_, errno);
    cfmakeraw(&t);
    if (tcsetattr(terminalFd_.get(), TCSANOW, &t) != 0)
        throw SystemError::fromErrno("raw mode for " + terminal_, errno);

    if (!placeLink(link, terminal_, replaced_)) {
        throw LinkRefused(link.string() + " changed while touchsim was starting; it is left as it is");
    }
}

PtyLink::~PtyLink() {
    // Only while the link is still ours: put back what was there, or take ours away.
    std::error_code ec;
    if (sameLink(link_, terminal_)) {
        try {
            if (putBack_)
                placeLink(link_, *replaced_, fs::path(terminal_));
            else
                fs::remove(link_, ec);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace kv::touchsim
