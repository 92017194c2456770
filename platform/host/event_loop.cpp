/*
 * Multiplexes descriptor readiness and one-shot timers on a single epoll instance. run() waits
 * until the nearest timer is due, then dispatches descriptor callbacks, then the timers that have
 * come due. Descriptor callbacks are held through shared pointers and timer callbacks are moved
 * out before they run. Either kind may therefore watch, unwatch, add or cancel from inside itself.
 */
#include "platform/host/event_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/system_error.h"

namespace kv::host {

EventLoop::EventLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (!epoll_) throw SystemError::fromErrno("epoll_create1 failed", errno);
}

void EventLoop::watch(int fd, uint32_t events, Callback callback) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    // A descriptor already in the map is modified in place, since adding it again would fail with
    // EEXIST.
    bool known = watches_.count(fd) != 0;
    if (epoll_ctl(epoll_.get(), known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) != 0)
        throw SystemError::fromErrno("epoll_ctl failed", errno);
    watches_[fd] = std::make_shared<Callback>(std::move(callback));
}

void EventLoop::unwatch(int fd) {
    // A descriptor closed before it was unwatched has left the epoll set already (EBADF).
    if (watches_.erase(fd)) (void)epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

EventLoop::TimerId EventLoop::after(std::chrono::milliseconds delay, std::function<void()> callback) {
    TimerId id = nextTimer_++;
    timers_[id] = Timer{Clock::now() + delay, std::move(callback)};
    return id;
}

void EventLoop::cancel(TimerId id) {
    timers_.erase(id);
}

int EventLoop::run() {
    // The flag is cleared on entry, so a quit() made before run() does not stop it.
    quitting_ = false;
    while (!quitting_) {
        int timeout = -1;
        // Without timers (the usual case: a line that is open) the clock is not even read.
        auto now = timers_.empty() ? Clock::time_point{} : Clock::now();
        for (auto& [id, t] : timers_) {
            // Rounded up so the wait never ends just before a timer is due. An overdue timer gives
            // 0, and no timers leave -1, which blocks.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(t.due - now).count();
            int wait = ms < 0 ? 0 : int(ms);
            if (timeout < 0 || wait < timeout) timeout = wait;
        }
        epoll_event events[16];
        int n = epoll_wait(epoll_.get(), events, 16, timeout);
        // An interrupted wait returns -1 with EINTR: no callbacks run and the round goes on to the
        // timers.
        if (n < 0 && errno != EINTR) throw SystemError::fromErrno("epoll_wait failed", errno);
        for (int i = 0; i < n && !quitting_; ++i) {
            auto it = watches_.find(events[i].data.fd);
            if (it == watches_.end()) continue;  // removed by an earlier callback of this round
            auto callback = it->second;
            (*callback)(events[i].events);
        }
        if (timers_.empty()) continue;
        now = Clock::now();
        // Due ids are collected first, so timers added by callbacks in this pass wait for a later
        // round.
        std::vector<TimerId> due;
        for (auto& [id, t] : timers_)
            if (t.due <= now) due.push_back(id);
        for (TimerId id : due) {
            auto it = timers_.find(id);
            if (it == timers_.end() || quitting_) continue;  // cancelled by an earlier callback
            // Moved out and erased before the call, so a callback may re-arm itself or cancel its
            // own id harmlessly.
            auto callback = std::move(it->second.callback);
            timers_.erase(it);
            callback();
        }
    }
    return exitCode_;
}

}  // namespace kv::host
