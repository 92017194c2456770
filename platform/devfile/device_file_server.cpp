#include "platform/devfile/device_file_server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/system_error.h"

namespace kv::devfile {

namespace {

constexpr int kBacklog = 16;
// At the descriptor limit: how often accepting is tried again when no connection of ours closes
// (a descriptor may free elsewhere in the process).
constexpr std::chrono::milliseconds kRetryAtLimit{1000};

// Whether a Unix stream socket listens at path, read from the kernel's socket table: asking the
// socket itself would be an open of the device file.
bool someoneListensAt(const std::filesystem::path& path) {
    constexpr unsigned long kAcceptingConnections = 0x10000;  // __SO_ACCEPTCON
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        // Num RefCount Protocol Flags Type St Inode Path
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, where;
        if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode)) continue;
        std::getline(fields >> std::ws, where);
        if (where == path.string() && (std::strtoul(flags.c_str(), nullptr, 16) & kAcceptingConnections))
            return true;
    }
    return false;
}

// The peer's groups as they were when it connected (SO_PEERGROUPS), not as its user's entry says
// now: a process that dropped the group is not a member.
bool peerInGroup(int fd, const ucred& cred, gid_t group) {
    if (cred.gid == group) return true;
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t len = socklen_t(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
            groups.resize(len / sizeof(gid_t));
            return std::find(groups.begin(), groups.end(), group) != groups.end();
        }
        if (errno != ERANGE) return false;
        groups.resize(len / sizeof(gid_t) + 1);
    }
    return false;
}

}  // namespace

DeviceFileServer::DeviceFileServer(host::EventLoop& loop, std::filesystem::path path, uid_t allowedUid,
                                   Handler& handler, std::filesystem::path address)
    : loop_(loop),
      path_(std::move(path)),
      address_(address.empty() ? path_ : std::move(address)),
      allowedUid_(allowedUid),
      handler_(handler) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (address_.string().size() >= sizeof addr.sun_path)
        throw SystemError("socket path too long: " + path_.string());
    std::strcpy(addr.sun_path, address_.c_str());
    listen_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listen_) throw SystemError::fromErrno("cannot create the device file's socket", errno);
    // The caller holds the driver host's pid lock, so a socket left at path is a stale one, unless
    // systemd listens there for kvd.socket: that one is not ours to take away.
    struct stat st {};
    if (lstat(address_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        if (someoneListensAt(path_)) {
            throw SystemError(
                path_.string() +
                " is held by another listener (systemd's kvd.socket?), which starts kvd itself");
        }
        unlink(address_.c_str());
    }
    mode_t old = umask(0077);
    int rc = bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || listen(listen_.get(), kBacklog) != 0) {
        throw SystemError::fromErrno("cannot listen on " + path_.string(), errno);
    }
    watchListener();
}

DeviceFileServer::DeviceFileServer(host::EventLoop& loop, int listeningFd, uid_t allowedUid, Handler& handler)
    : loop_(loop), allowedUid_(allowedUid), handler_(handler), listen_(listeningFd) {
    // accept() drains the backlog until EAGAIN, which needs a non-blocking socket.
    int flags = fcntl(listen_.get(), F_GETFL);
    // Listening again makes the peer credentials that clients see ours, not those of whoever
    // bound the socket: programs find the driver host by them.
    if (flags < 0 || fcntl(listen_.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(listen_.get(), F_SETFD, FD_CLOEXEC) != 0 || ::listen(listen_.get(), kBacklog) != 0)
        throw SystemError::fromErrno("cannot use the socket handed over", errno);
    watchListener();
}

void DeviceFileServer::allowGroup(gid_t group) {
    allowedGroup_ = group;
    if (!path_.empty() && ::chmod(address_.c_str(), 0660) != 0)
        throw SystemError::fromErrno("cannot open " + path_.string() + " to its group", errno);
}

void DeviceFileServer::watchListener() {
    loop_.watch(listen_.get(), EPOLLIN, [this](uint32_t) { accept(); });
}

DeviceFileServer::~DeviceFileServer() {
    if (resumeTimer_) loop_.cancel(resumeTimer_);
    paused_ = false;  // no resuming from the drops below
    while (!connections_.empty()) drop(connections_.begin()->first);
    loop_.unwatch(listen_.get());
    listen_.reset();
    if (!path_.empty()) unlink(address_.c_str());
}

void DeviceFileServer::accept() {
    for (;;) {
        UniqueFd fd(accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EMFILE || errno == ENFILE) return pauseAccepting(errno);
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Every waiting peer is taken: whatever limit there was is behind us.
            if (limitReported_ && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                limitReported_ = false;
                handler_.acceptResumed();
            }
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        const bool known = getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
        if (!known ||
            (cred.uid != allowedUid_ && !(allowedGroup_ && peerInGroup(fd.get(), cred, *allowedGroup_)))) {
            handler_.refused(cred.uid, cred.pid);
            continue;
        }
        ConnectionId id = nextId_++;
        uint32_t status = handler_.opened(id);
        if (!sendAll(fd.get(), encodeReply(Reply{status, {}}))) {
            if (status == 0) handler_.closed(id);
            continue;
        }
        const int watched = fd.get();
        connections_.emplace(id, Connection{std::move(fd), {}, status == 0});
        loop_.watch(watched, EPOLLIN | EPOLLRDHUP, [this, id](uint32_t) { onReadable(id); });
    }
}

void DeviceFileServer::pauseAccepting(int err) {
    paused_ = true;
    loop_.unwatch(listen_.get());
    if (!limitReported_) handler_.acceptPaused(err);
    limitReported_ = true;
    if (!resumeTimer_)
        resumeTimer_ = loop_.after(kRetryAtLimit, [this] {
            resumeTimer_ = 0;
            resumeAccepting();
        });
}

void DeviceFileServer::resumeAccepting() {
    if (!paused_) return;
    paused_ = false;
    if (resumeTimer_) loop_.cancel(resumeTimer_);
    resumeTimer_ = 0;
    watchListener();  // the waiting peers make it readable at once
}

void DeviceFileServer::onReadable(ConnectionId id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    uint8_t buf[4096];
    ssize_t n = recv(it->second.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return drop(id);
    if (n < 0) return;
    it->second.reader.feed({buf, size_t(n)});
    while (auto request = it->second.reader.next()) {
        // A handle the driver did not open has nothing to send it.
        if (!request->host && !it->second.open) return drop(id);
        Reply reply = request->host ? handler_.hostRequest(id, *request) : handler_.request(id, *request);
        reply.out.resize(request->outSize);
        // The request may have run a long controller exchange; the connection is still ours.
        it = connections_.find(id);
        if (it == connections_.end()) return;
        if (!sendAll(it->second.fd.get(), encodeReply(reply))) return drop(id);
    }
    if (it->second.reader.malformed()) {
        handler_.malformed(id);
        drop(id);
    }
}

void DeviceFileServer::drop(ConnectionId id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    loop_.unwatch(it->second.fd.get());
    const bool wasOpen = it->second.open;
    connections_.erase(it);  // closes the connection
    if (wasOpen) handler_.closed(id);
    resumeAccepting();
}

bool DeviceFileServer::sendAll(int fd, const std::vector<uint8_t>& bytes) {
    // Replies are small; a peer that does not take one at once is not reading and is dropped.
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n == ssize_t(bytes.size());
}

}  // namespace kv::devfile
