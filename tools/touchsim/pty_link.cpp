#include "tools/touchsim/pty_link.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kv::touchsim {

namespace fs = std::filesystem;

static std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

PtyLink::PtyLink(const fs::path& link) : link_(link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) throw failure("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
        close(master_);
        throw failure("pty set-up");
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        throw failure("ptsname");
    }
    terminal_ = name;
    terminal_fd_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal_fd_ < 0) {
        close(master_);
        throw failure("open " + terminal_);
    }
    // A serial line carries bytes as they are: no echo, no line editing, no translation.
    termios t{};
    tcgetattr(terminal_fd_, &t);
    cfmakeraw(&t);
    tcsetattr(terminal_fd_, TCSANOW, &t);

    // Point the link at the terminal in one step, so that a reader never sees it missing.
    fs::path tmp = link.string() + ".tmp" + std::to_string(getpid());
    std::error_code ec;
    fs::remove(tmp, ec);
    if (symlink(terminal_.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0) {
        auto err = failure("link " + link.string());
        fs::remove(tmp, ec);
        close(terminal_fd_);
        close(master_);
        throw err;
    }
}

PtyLink::~PtyLink() {
    // Take the link away only while it is still ours.
    std::error_code ec;
    if (fs::read_symlink(link_, ec) == fs::path(terminal_) && !ec) fs::remove(link_, ec);
    close(terminal_fd_);
    close(master_);
}

}  // namespace kv::touchsim
