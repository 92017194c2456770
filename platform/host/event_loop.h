#pragma once
// The driver host's one thread of execution: an epoll loop over descriptors and a few timers.
// Callbacks run one at a time; nothing runs while nothing happens.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "common/unique_fd.h"

namespace kv::host {

class EventLoop {
public:
    using Callback = std::function<void(uint32_t events)>;
    using TimerId = uint64_t;

    EventLoop();
    ~EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // events: EPOLLIN and friends. Watching an fd again replaces its callback.
    void watch(int fd, uint32_t events, Callback callback);
    void unwatch(int fd);

    // Runs callback once after delay (re-arm it from the callback to repeat).
    TimerId after(std::chrono::milliseconds delay, std::function<void()> callback);
    void cancel(TimerId id);

    // Runs until quit(); returns the exit code given to quit().
    int run();
    void quit(int code) {
        quitting_ = true;
        exitCode_ = code;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Clock::time_point due;
        std::function<void()> callback;
    };

    UniqueFd epoll_;
    // Shared so that a callback removing its own watch does not destroy itself while running.
    std::map<int, std::shared_ptr<Callback>> watches_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;
    bool quitting_ = false;
    int exitCode_ = 0;
};

}  // namespace kv::host
