#include <cstdio>

#include "platform/devfile/socket_backend.h"
#include "platform/devfile/socket_path.h"
#include "platform/win32/win32.h"

namespace kv::win32 {

// The restart goes to the driver host through the device file, as a request of the host's own:
// only a host of our user, checked by the socket's peer credentials, is asked, and no process is
// signalled (a pid, from a file or from the socket, may name another process by now).
bool ExitWindowsEx(UINT flags, uint32_t /*reserved*/) {
    if (flags != EWX_REBOOT) return false;
    const std::string shown = devfile::hostSocketPath().string();
    uid_t stranger = 0;
    switch (devfile::requestHostRestart(devfile::hostSocketAddress(), &stranger)) {
        case devfile::ConnectResult::Opened:
            std::fprintf(stderr, "restart of the emulated PC: the driver host at %s loads the driver again\n",
                         shown.c_str());
            return true;
        case devfile::ConnectResult::Stranger:
            devfile::reportStranger(stranger);
            return false;
        case devfile::ConnectResult::NoAnswer:
            std::fprintf(stderr, "restart of the emulated PC: the driver host at %s does not answer\n",
                         shown.c_str());
            return false;
        case devfile::ConnectResult::Refused:
            std::fprintf(stderr, "restart of the emulated PC: the driver host at %s refused it\n",
                         shown.c_str());
            return false;
        case devfile::ConnectResult::NoHost:
            break;
    }
    std::fprintf(stderr, "restart of the emulated PC: no driver host serves %s\n", shown.c_str());
    return false;
}

}  // namespace kv::win32
