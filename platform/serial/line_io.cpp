#include "platform/serial/line_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kv::serial {

namespace {

// A refusal of the system's: EAGAIN pauses the transfer, anything else fails it.
LineTransfer refused(LineTransfer t, int err) {
    if (err == EAGAIN || err == EWOULDBLOCK) {
        t.end = LineTransfer::End::Paused;
    } else {
        t.end = LineTransfer::End::Failed;
        t.error = err;
    }
    return t;
}

}  // namespace

LineTransfer readLine(int fd, void* buffer, size_t size) {
    LineTransfer t;
    while (t.bytes < size) {
        const ssize_t n = ::read(fd, static_cast<uint8_t*>(buffer) + t.bytes, size - t.bytes);
        if (n > 0) {
            t.bytes += size_t(n);
            if (t.bytes < size) {
                t.end = LineTransfer::End::Paused;
                return t;
            }
        } else if (n == 0) {
            t.end = LineTransfer::End::HangUp;
            return t;
        } else if (errno != EINTR) {
            return refused(t, errno);
        }
    }
    return t;
}

LineTransfer writeLine(int fd, const void* data, size_t size) {
    LineTransfer t;
    while (t.bytes < size) {
        const ssize_t n = ::write(fd, static_cast<const uint8_t*>(data) + t.bytes, size - t.bytes);
        if (n > 0) {
            t.bytes += size_t(n);
        } else if (n == 0) {  // a terminal takes at least one byte or says why not
            t.end = LineTransfer::End::Failed;
            t.error = EIO;
            return t;
        } else if (errno != EINTR) {
            return refused(t, errno);
        }
    }
    return t;
}

}  // namespace kv::serial
