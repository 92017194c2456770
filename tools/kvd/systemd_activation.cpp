#include "tools/kvd/systemd_activation.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>

#include <cstring>
#include <string>

#include "common/system_error.h"

namespace kv::kvd {

namespace {
// Where a Unix socket is bound, for the error that says it is not where it should be.
std::string boundPath(int fd) {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "(unknown)";
    const size_t pathLength =
        length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    if (pathLength == 0) return "(no path)";
    if (address.sun_path[0] == '\0') return "(an abstract name)";
    return std::string(address.sun_path, strnlen(address.sun_path, pathLength));
}
}  // namespace

int activatedDeviceSocket(const std::filesystem::path& expectedPath) {
    // Also clears LISTEN_FDS and LISTEN_PID, so that no program kvd starts takes them as its own.
    int n = sd_listen_fds(1);
    if (n < 0) throw SystemError::fromErrno("cannot take the sockets systemd passed", -n);
    if (n == 0) return -1;
    if (n != 1)
        throw SystemError("systemd passed " + std::to_string(n) +
                          " sockets; kvd takes one, the device file's (ListenStream= once in kvd.socket)");
    const int fd = SD_LISTEN_FDS_START;
    if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) <= 0)
        throw SystemError("the socket systemd passed is not a listening Unix stream socket");
    if (sd_is_socket_unix(fd, SOCK_STREAM, 1, expectedPath.c_str(), 0) <= 0)
        throw SystemError("the socket systemd passed is not bound at " + expectedPath.string() +
                          ", where programs open the device file, but at " + boundPath(fd) +
                          " (kvd.socket's ListenStream= and the machine root differ)");
    return fd;
}

void notifyReady() {
    sd_notify(0, "READY=1");
}

}  // namespace kv::kvd
