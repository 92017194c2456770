#include "platform/devfile/socket_path.h"

#include "platform/machine/machine_root.h"

namespace kv::devfile {

namespace {
constexpr const char* kSocketName = "KV.VXD";
}

std::filesystem::path hostSocketPath() {
    return machine::runDir() / kSocketName;
}

std::filesystem::path hostSocketAddress() {
    std::error_code ec;
    // Without /proc (a bare chroot, say) the descriptor cannot be named: the path it is.
    if (!std::filesystem::is_directory("/proc/self/fd", ec)) return hostSocketPath();
    return machine::heldPath("run", kSocketName);
}

}  // namespace kv::devfile
