/*
 * Gives GetTickCount and MessageBeep back ends that can be swapped: a tick source and a beep sink,
 * both held in globals guarded by one mutex. When no source is set, GetTickCount reads the steady
 * clock in milliseconds. MessageBeep copies the sink under the lock and calls it after releasing
 * the lock; with no sink it writes a bell to standard error when that is a terminal.
 */
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "platform/win32/win32.h"

namespace kv::win32 {
namespace {

std::mutex mutex;
std::function<uint32_t()> tickSource;
std::function<void(UINT)> beepSink;

}  // namespace

uint32_t GetTickCount() {
    {
        std::lock_guard lock(mutex);
        if (tickSource) return tickSource();
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return uint32_t(uint64_t(ms.count()));  // wraps at 2^32 as the real one does
}

void setTickCountSource(std::function<uint32_t()> source) {
    std::lock_guard lock(mutex);
    tickSource = std::move(source);
}

void MessageBeep(UINT type) {
    std::function<void(UINT)> sink;
    {
        std::lock_guard lock(mutex);
        // The sink is copied so that it runs without the lock held, and a beep can still run while
        // another thread replaces the sink.
        sink = beepSink;
    }
    if (sink) {
        sink(type);
    } else if (::isatty(STDERR_FILENO)) {
        ssize_t n = ::write(STDERR_FILENO, "\a", 1);
        (void)n;
    }
}

void setBeepSink(std::function<void(UINT type)> sink) {
    std::lock_guard lock(mutex);
    beepSink = std::move(sink);
}

}  // namespace kv::win32
