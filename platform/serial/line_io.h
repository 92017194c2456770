#pragma once
// Reading and writing a non-blocking terminal line, as its users expect: a call a signal
// interrupts is made again (EINTR), a line with nothing more to give or take for now (EAGAIN)
// ends the transfer without an error, a hang-up (0 bytes read) or an error ends it for good.
#include <cstddef>
#include <cstdint>

namespace kv::serial {

struct LineTransfer {
    enum class End {
        Done,    // the buffer is full, or all of it was written
        Paused,  // the line has nothing more for now: a short read, or EAGAIN
        HangUp,  // the far end went away (0 bytes read)
        Failed,  // the system refused the read or write: error holds errno
    };
    size_t bytes = 0;  // moved before the transfer ended
    End end = End::Done;
    int error = 0;
    // The line is gone: its owner closes it.
    bool lost() const { return end == End::HangUp || end == End::Failed; }
};

// Reads up to size bytes into buffer; a short read ends it (the line had no more at that moment,
// and the caller's wait for the line saves a read that would only say EAGAIN).
LineTransfer readLine(int fd, void* buffer, size_t size);
// Writes size bytes of data, until the line takes no more for now.
LineTransfer writeLine(int fd, const void* data, size_t size);

}  // namespace kv::serial
