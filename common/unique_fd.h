#pragma once
// The one owner of a file descriptor (file, socket, pipe end, epoll/inotify/signal descriptor,
// terminal): closes it when destroyed, moves but never copies, so that a descriptor has exactly
// one owner and is closed exactly once.
#include <unistd.h>

#include <utility>

namespace kv {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Gives the descriptor up without closing it; the caller owns it now.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }

    // Closes the descriptor held (if any) and takes fd in its place. A close that fails leaves
    // nothing to retry on Linux (the descriptor is gone either way), so its result is not used.
    void reset(int fd = -1) {
        if (fd_ >= 0 && fd_ != fd) (void)::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace kv
