#include "platform/devfile/socket_backend.h"
#include "platform/devfile/socket_path.h"
#include "platform/win32/win32.h"

namespace kv::win32 {

namespace {
bool failWith(DWORD error) {
    SetLastError(error);
    return false;
}
}  // namespace

// The restart goes to the driver host through the device file, as a request of the host's own:
// only a host of our user, checked by the socket's peer credentials, is asked, and no process is
// signalled (a pid, from a file or from the socket, may name another process by now).
bool ExitWindowsEx(UINT flags, uint32_t /*reserved*/) {
    if (flags != EWX_REBOOT) return failWith(ERROR_INVALID_PARAMETER);
    switch (devfile::requestHostRestart(devfile::hostSocketAddress())) {
        case devfile::ConnectResult::Opened:
            return true;
        case devfile::ConnectResult::Stranger:
        case devfile::ConnectResult::Refused:
            return failWith(ERROR_ACCESS_DENIED);
        case devfile::ConnectResult::NoAnswer:
            return failWith(ERROR_TIMEOUT);
        case devfile::ConnectResult::NoHost:
            break;
    }
    return failWith(ERROR_FILE_NOT_FOUND);
}

}  // namespace kv::win32
