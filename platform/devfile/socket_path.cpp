#include "platform/devfile/socket_path.h"

#include "common/control_codes.h"
#include "platform/machine/machine_root.h"

namespace kv::devfile {

std::filesystem::path hostSocketPath() {
    return machine::runDir() / std::string(kDeviceFileName);
}

std::filesystem::path hostSocketAddress() {
    std::error_code ec;
    // Without /proc (a bare chroot, say) the descriptor cannot be named: the path it is.
    if (!std::filesystem::is_directory("/proc/self/fd", ec)) return hostSocketPath();
    return machine::heldPath("run", std::string(kDeviceFileName));
}

}  // namespace kv::devfile
