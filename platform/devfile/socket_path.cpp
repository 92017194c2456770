#include "platform/devfile/socket_path.h"

#include "platform/machine/machine_root.h"

namespace kv::devfile {

std::filesystem::path hostSocketPath() {
    return machine::runDir() / "KV.VXD";
}

}  // namespace kv::devfile
