// The kvmouse.cfg reader on any file content: a result exactly when the file holds at least the
// IRQ byte, carrying the bytes at offsets 9 and 11; port numbers outside 1..4 name no port.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "panel/detect/kvmouse_cfg.h"

using namespace kv::detect;

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// One in-memory file for the whole run, reached by its /proc path.
int resultFile() {
    static int fd = memfd_create("kvmouse.cfg", MFD_CLOEXEC);
    if (fd < 0) fail("memfd_create");
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = resultFile();
    if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != ssize_t(size))) fail("write");
    const std::filesystem::path path = "/proc/self/fd/" + std::to_string(fd);

    const bool present = kvMouseResultPresent(path);
    const auto result = readKvMouseCfg(path);
    if (present != (size >= kKvMouseCfgMinSize)) fail("presence does not follow the size");
    if (result.has_value() != present) fail("a result without presence, or the reverse");
    if (result) {
        if (result->portNumber != data[kKvMouseCfgPortOffset] || result->irq != data[kKvMouseCfgIrqOffset])
            fail("wrong bytes");
        const auto port = portOfNumber(result->portNumber);
        if (port.has_value() != (result->portNumber >= 1 && result->portNumber <= 4))
            fail("port of a number");
    }
    return 0;
}
