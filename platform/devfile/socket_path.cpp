#include "platform/devfile/socket_path.h"

#include "common/control_codes.h"
#include "platform/machine/machine_root.h"

namespace kv::devfile {

std::filesystem::path hostSocketPath() {
    return machine::runDir() / kDeviceFileName;
}

}  // namespace kv::devfile
