#include "panel/detect/port_availability.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "platform/machine/machine_root.h"

namespace kv::detect {

bool portAvailable(const QString& portName) {
    const std::filesystem::path device = kv::machine::comDevice(portName.toStdString());
    if (device.empty()) return false;
    // Closed on return, which also drops our lock.
    const UniqueFd fd(::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;  // missing, or marked exclusive by its holder
    // Programs that hold a port keep an advisory lock on it (TComm does).
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace kv::detect
