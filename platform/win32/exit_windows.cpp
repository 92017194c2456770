#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "platform/devfile/socket_path.h"
#include "platform/win32/win32.h"

namespace kv::win32 {
namespace {

// The process that serves the device file, as the kernel names it: the peer credentials of a
// connection to run/KV.VXD are those of the process that listens there. A pid read from a file
// could name any process that got that number since. 0 when no process of ours listens.
pid_t driverHostPid() {
    const std::string path = devfile::hostSocketPath().string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return 0;
    std::strcpy(addr.sun_path, path.c_str());
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return 0;
    // A host that stopped taking connections must not hold us up.
    timeval limit{2, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return 0;
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool known = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    if (!known || cred.uid != ::geteuid() || cred.pid <= 1 || cred.pid == ::getpid()) return 0;
    return cred.pid;
}

}  // namespace

bool ExitWindowsEx(UINT flags, uint32_t /*reserved*/) {
    if (flags != EWX_REBOOT) return false;
    pid_t pid = driverHostPid();
    if (!pid) {
        std::fprintf(stderr, "restart of the emulated PC: no driver host serves %s\n",
                     devfile::hostSocketPath().c_str());
        return false;
    }
    if (::kill(pid, SIGHUP) != 0) return false;
    std::fprintf(stderr, "restart of the emulated PC: driver host %ld asked to load the driver again\n",
                 long(pid));
    return true;
}

}  // namespace kv::win32
