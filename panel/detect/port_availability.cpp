#include "panel/detect/port_availability.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/machine/machine_root.h"

namespace kv::detect {

bool portAvailable(const QString& portName) {
    const std::filesystem::path device = kv::machine::comDevice(portName.toStdString());
    if (device.empty()) return false;
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;  // missing, or marked exclusive by its holder
    // Programs that hold a port keep an advisory lock on it (TComm does).
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);  // also drops our lock
    return free;
}

}  // namespace kv::detect
