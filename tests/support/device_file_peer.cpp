/*
 * Gives a test a raw client of a Unix stream socket. connectTo opens the connection and
 * readUntilClosed drains it. strangerConnection runs both in a forked child under another user and
 * reports the outcome through that child's exit status.
 */
#include "tests/support/device_file_peer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/machine/machine_root.h"

namespace kv::test {

UniqueFd connectTo(const std::filesystem::path& socket) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The path and its terminating NUL must both fit in sun_path; a socket or connect failure also
    // gives an empty UniqueFd.
    if (!fd || path.size() >= sizeof addr.sun_path) return {};
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

std::vector<uint8_t> readUntilClosed(int fd) {
    std::vector<uint8_t> all;
    // The 30-second receive timeout makes a silent peer fail recv instead of blocking forever,
    // which ends the loop just as a close or an error does.
    timeval tv{30, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return all;
    uint8_t buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) all.insert(all.end(), buf, buf + n);
    return all;
}

int strangerConnection(const std::filesystem::path& socket) {
    namespace fs = std::filesystem;
    // others_exec lets the other user pass through both folders on the way to the socket.
    for (const fs::path& folder : {machine::rootPath(), machine::runDir()})
        fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(socket, fs::perms::all, fs::perm_options::add);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first because, once the uid is dropped, setgid is no longer permitted;
        // _exit keeps the parent's exit handlers from running in the child.
        if (::setgid(kStrangerUid) != 0 || ::setuid(kStrangerUid) != 0) ::_exit(3);
        const UniqueFd fd = connectTo(socket);
        if (!fd) ::_exit(4);
        ::_exit(readUntilClosed(fd.get()).empty() ? 0 : 1);
    }
    int status = 0;
    // -1 covers a failed fork as well as a child ended by a signal.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace kv::test
