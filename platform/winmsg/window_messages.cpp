#include "platform/winmsg/window_messages.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "common/system_error.h"
#include "common/unique_fd.h"
#include "platform/machine/machine_root.h"
#include "platform/winmsg/window_files.h"

namespace fs = std::filesystem;

namespace kv::win32 {
namespace {

constexpr uint32_t kMagic = 0x4B564D31;  // "KVM1"
enum : uint32_t { kPosted = 0, kSent = 1 };

// One message on the wire. A sent message carries, as an attached descriptor, the stream on which
// the owner answers with the handler's 4-byte result.
struct WireMessage {
    uint32_t magic;
    uint32_t kind;
    uint32_t msg;
    uint32_t wParam;
    int32_t lParam;
};

std::atomic<int> sendTimeoutMs{5000};

bool makeAddress(uint32_t hwnd, sockaddr_un& addr) {
    // Through the folder held: a socket's path may be at most 107 bytes, a root's any length.
    const std::string path = files::heldSocketPath(hwnd).string();
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

class WindowImpl;

// Windows of this process, so that a send from the owning thread runs the handler directly.
std::mutex localMutex;
std::map<HWND, WindowImpl*> localWindows;

class WindowImpl final : public RegisteredWindow {
public:
    WindowImpl(const std::string& className, const std::string& caption, Handler handler)
        : handler_(std::move(handler)), owner_(std::this_thread::get_id()) {
        if (className.find('\n') != std::string::npos || caption.find('\n') != std::string::npos)
            throw SystemError("window class and caption must be one line each");
        machine::ensureRoot();
        machine::makeRootFolder("run/windows");
        files::sweepDeadEntries();

        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd_) throw SystemError::fromErrno("cannot create a window socket", errno);
        // Without the senders' credentials every message would be dropped as a stranger's.
        int on = 1;
        if (::setsockopt(fd_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
            throw SystemError::fromErrno("cannot ask for senders' credentials", errno);

        // The handle is claimed by binding its socket path: the bind fails when it is taken.
        std::random_device rd;
        std::mt19937 gen(rd() ^ uint32_t(::getpid()));
        std::uniform_int_distribution<uint32_t> pick(0x10000, 0x7FFFFFFF);
        for (int attempt = 0; attempt < 100 && !hwnd_; ++attempt) {
            HWND candidate = pick(gen);
            sockaddr_un addr;
            if (!makeAddress(candidate, addr)) break;
            if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                hwnd_ = candidate;
            else if (errno != EADDRINUSE)
                break;
        }
        if (!hwnd_) {
            throw SystemError("cannot register window " + className + " under " +
                              files::windowsRunDir().string());
        }
        // In a shared root the driver host runs as the root's owner and posts to us through the group.
        ::chmod(files::heldSocketPath(hwnd_).c_str(), machine::rootFileMode());
        hostUid_ = machine::rootOwner();

        files::WindowEntry entry;
        entry.hwnd = hwnd_;
        entry.pid = ::getpid();
        entry.sequence = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
        entry.className = className;
        entry.caption = caption;
        if (!files::writeEntry(entry)) {
            files::removeEntry(hwnd_);
            throw SystemError("cannot write the registration of window " + className);
        }
        std::lock_guard lock(localMutex);
        localWindows[hwnd_] = this;
    }

    ~WindowImpl() override {
        *alive_ = false;
        {
            std::lock_guard lock(localMutex);
            localWindows.erase(hwnd_);
        }
        files::removeEntry(hwnd_);
    }
    WindowImpl(const WindowImpl&) = delete;
    WindowImpl& operator=(const WindowImpl&) = delete;

    HWND hwnd() const override { return hwnd_; }
    int fd() const override { return fd_.get(); }

    int poll() override {
        auto alive = alive_;  // the handler may destroy this window
        int handled = 0;
        for (;;) {
            WireMessage m{};
            UniqueFd replyFd;
            ssize_t n = receive(m, replyFd);
            if (n < 0) break;
            if (n != ssize_t(sizeof m) || m.magic != kMagic) continue;
            int32_t result = dispatch(m.msg, m.wParam, m.lParam);
            if (replyFd) {
                ssize_t w = ::send(replyFd.get(), &result, sizeof result, MSG_NOSIGNAL);
                (void)w;
            }
            ++handled;
            if (!*alive) break;
        }
        return handled;
    }

    bool ownedByThisThread() const { return owner_ == std::this_thread::get_id(); }

    int32_t dispatch(uint32_t msg, WPARAM wParam, LPARAM lParam) {
        // A copy, so that a handler that ends this window does not pull the ground from under itself.
        Handler h = handler_;
        if (h) h(msg, wParam, lParam);
        return 0;
    }

private:
    // One datagram; -1 when none waits. Messages from other users than us and the root's owner
    // (the driver host of a shared root) are dropped here.
    ssize_t receive(WireMessage& m, UniqueFd& replyFd) {
        for (;;) {
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(4 * sizeof(int))];
            iovec iov{&m, sizeof m};
            msghdr mh{};
            mh.msg_iov = &iov;
            mh.msg_iovlen = 1;
            mh.msg_control = control;
            mh.msg_controllen = sizeof control;
            ssize_t n = ::recvmsg(fd_.get(), &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (n < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            bool fromUs = false;
            replyFd.reset();
            for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
                if (c->cmsg_level != SOL_SOCKET) continue;
                if (c->cmsg_type == SCM_CREDENTIALS) {
                    ucred cred;
                    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                    fromUs = cred.uid == ::geteuid() || cred.uid == hostUid_;
                } else if (c->cmsg_type == SCM_RIGHTS) {
                    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (size_t i = 0; i < count; ++i) {
                        int f;
                        std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof f);
                        UniqueFd received(f);  // only the first is kept; the rest close here
                        if (!replyFd) replyFd = std::move(received);
                    }
                }
            }
            if (fromUs && !(mh.msg_flags & MSG_TRUNC) && ((m.kind == kSent) == bool(replyFd))) return n;
            replyFd.reset();
        }
    }

    Handler handler_;
    std::thread::id owner_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    UniqueFd fd_;
    HWND hwnd_ = 0;
    uid_t hostUid_ = ::geteuid();
};

// A socket connected to the window's registration; none when nobody holds it.
UniqueFd connectTo(HWND hwnd) {
    sockaddr_un addr;
    if (!hwnd || !makeAddress(hwnd, addr)) return {};
    UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s) return {};
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return s;
}

// Never waits: a receiver whose queue is full (an owner that stopped reading) loses the message,
// as posting must not hold up the sender (the driver host's loop).
PostResult deliver(HWND hwnd, const WireMessage& m, int attachFd) {
    UniqueFd s = connectTo(hwnd);
    if (!s) return PostResult::NoWindow;
    iovec iov{const_cast<WireMessage*>(&m), sizeof m};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (attachFd >= 0) {
        std::memset(control, 0, sizeof control);
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&mh);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &attachFd, sizeof(int));
    }
    ssize_t n;
    do n = ::sendmsg(s.get(), &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n == ssize_t(sizeof m)) return PostResult::Posted;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? PostResult::QueueFull : PostResult::NoWindow;
}

}  // namespace

HWND FindWindowA(const char* className, const char* caption) {
    auto sameClass = [](const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; };
    const files::WindowEntry* best = nullptr;
    auto entries = files::listEntries();
    for (const auto& e : entries) {
        if (className && !sameClass(e.className, className)) continue;
        if (caption && e.caption != caption) continue;
        if (best && best->sequence >= e.sequence) continue;
        if (files::entryIsLive(e)) best = &e;
    }
    return best ? best->hwnd : 0;
}

bool IsWindow(HWND hwnd) {
    if (!hwnd) return false;
    auto e = files::readEntry(hwnd);
    return e && files::entryIsLive(*e);
}

PostResult postMessage(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
    return deliver(hwnd, WireMessage{kMagic, kPosted, msg, wParam, lParam}, -1);
}

bool PostMessageA(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
    return postMessage(hwnd, msg, wParam, lParam) == PostResult::Posted;
}

int32_t SendMessageA(HWND hwnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
    {
        std::unique_lock lock(localMutex);
        auto it = localWindows.find(hwnd);
        if (it != localWindows.end() && it->second->ownedByThisThread()) {
            WindowImpl* w = it->second;
            lock.unlock();
            return w->dispatch(msg, wParam, lParam);
        }
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    UniqueFd answerEnd(pair[0]);
    bool sent = false;
    {
        // The owner gets its own copy of this end; ours closes here, so that the owner's is the
        // last and closes when it answers or goes.
        const UniqueFd ownerEnd(pair[1]);
        sent = deliver(hwnd, WireMessage{kMagic, kSent, msg, wParam, lParam}, ownerEnd.get()) ==
               PostResult::Posted;
    }
    int32_t result = 0;
    if (sent) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sendTimeoutMs.load());
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{answerEnd.get(), POLLIN, 0};
            int r = ::poll(&p, 1, int(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r > 0) {
                int32_t answer;
                if (::recv(answerEnd.get(), &answer, sizeof answer, MSG_WAITALL) == ssize_t(sizeof answer))
                    result = answer;
            }
            break;
        }
    }
    return result;
}

void setSendMessageTimeout(int milliseconds) {
    sendTimeoutMs = milliseconds;
}

std::unique_ptr<RegisteredWindow> registerWindow(const std::string& className, const std::string& caption,
                                                 RegisteredWindow::Handler handler) {
    return std::make_unique<WindowImpl>(className, caption, std::move(handler));
}

}  // namespace kv::win32
