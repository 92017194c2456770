#include "platform/devfile/socket_backend.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/unique_fd.h"
#include "platform/devfile/frame.h"
#include "platform/machine/machine_root.h"
#include "platform/machine/path_walk.h"

namespace kv::devfile {

namespace {

// A controller initialisation (code 3) can take seconds; a host that says nothing for this
// long is taken as gone.
constexpr int kReplyTimeoutMs = 60000;
// An open is answered at once by a host that runs; one that is stopped or stuck is given this
// long, for the connect (a full backlog) and for the answer each.
constexpr int kOpenTimeoutMs = 5000;
constexpr uint32_t kStatusDeviceGone = 31;  // ERROR_GEN_FAILURE

bool readReply(int fd, ReplyReader& reader, Reply& reply, int timeoutMs = kReplyTimeoutMs) {
    for (;;) {
        if (auto r = reader.next()) {
            reply = std::move(*r);
            return true;
        }
        if (reader.malformed()) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        uint8_t buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        reader.feed({buf, size_t(n)});
    }
}

class SocketConnection : public win32::DeviceConnection {
public:
    SocketConnection(UniqueFd fd, ReplyReader reader) : fd_(std::move(fd)), reader_(std::move(reader)) {}

    uint32_t request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out,
                     uint32_t outSize) override {
        if (!fd_ || inSize > kMaxPayload || outSize > kMaxPayload) return kStatusDeviceGone;
        Request req{code, in ? std::vector<uint8_t>(in, in + inSize) : std::vector<uint8_t>{},
                    out ? outSize : 0};
        auto bytes = encodeRequest(req);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return lost();
            done += size_t(n);
        }
        Reply reply;
        if (!readReply(fd_.get(), reader_, reply) || reply.out.size() != req.outSize) return lost();
        if (out) std::copy(reply.out.begin(), reply.out.end(), out);
        return reply.status;
    }

private:
    uint32_t lost() {
        fd_.reset();
        return kStatusDeviceGone;
    }

    UniqueFd fd_;
    ReplyReader reader_;
};

}  // namespace

namespace {

// Connects and checks who listens: only a host of the root's owner is believed (anyone who could put
// a socket at the path could otherwise answer for the driver). Reads the open's answer.
ConnectResult connectAndOpen(const std::filesystem::path& path, UniqueFd& fd, ReplyReader& reader,
                             Reply& open, uid_t* stranger) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.string().size() >= sizeof addr.sun_path) return ConnectResult::NoHost;
    std::strcpy(addr.sun_path, path.c_str());
    fd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return ConnectResult::Refused;
    // Without the limit a host with a full backlog would hold the caller for ever.
    timeval limit{kOpenTimeoutMs / 1000, 0};
    if (setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return ConnectResult::Refused;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS) return ConnectResult::NoAnswer;
        return (err == ENOENT || err == ECONNREFUSED) ? ConnectResult::NoHost : ConnectResult::Refused;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return ConnectResult::Refused;
    // The owner of the root: ourselves, or the system's user for the system root.
    if (cred.uid != machine::rootOwner()) {
        if (stranger) *stranger = cred.uid;
        fd.reset();
        return ConnectResult::Stranger;
    }
    // The host answers the open (DIOC_OPEN) at once, or closes a connection it does not accept.
    pollfd answered{fd.get(), POLLIN, 0};
    if (poll(&answered, 1, kOpenTimeoutMs) == 0) return ConnectResult::NoAnswer;
    if (!readReply(fd.get(), reader, open)) return ConnectResult::Refused;
    return ConnectResult::Opened;
}

}  // namespace

ConnectResult connectToHost(const std::filesystem::path& path,
                            std::unique_ptr<win32::DeviceConnection>& connection, uid_t* stranger) {
    UniqueFd fd;
    ReplyReader reader;
    Reply open;
    const ConnectResult result = connectAndOpen(path, fd, reader, open, stranger);
    if (result != ConnectResult::Opened) return result;
    if (open.status != 0) return ConnectResult::Refused;
    connection = std::make_unique<SocketConnection>(std::move(fd), std::move(reader));
    return ConnectResult::Opened;
}

void reportStranger(uid_t uid) {
    const uid_t owner = machine::rootOwner();
    if (owner == geteuid()) {
        std::fprintf(stderr,
                     "%s: refused the device file %s: it is served by uid %ld, not by you (uid %ld)\n",
                     program_invocation_short_name, hostSocketPath().c_str(), long(uid), long(geteuid()));
        return;
    }
    std::fprintf(stderr,
                 "%s: refused the device file %s: it is served by uid %ld, not by the root's owner (%s)\n",
                 program_invocation_short_name, hostSocketPath().c_str(), long(uid),
                 machine::ownerName(owner).c_str());
}

ConnectResult requestHostRestart(const std::filesystem::path& path, uid_t* stranger) {
    UniqueFd fd;
    ReplyReader reader;
    Reply open;
    // The driver may be unloaded (a restart that found no port): the open's answer does not matter.
    const ConnectResult result = connectAndOpen(path, fd, reader, open, stranger);
    if (result != ConnectResult::Opened) return result;
    const auto bytes = encodeRequest(Request{kHostRestart, {}, 0, true});
    if (send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
        return ConnectResult::Refused;
    Reply reply;
    if (!readReply(fd.get(), reader, reply, kOpenTimeoutMs)) return ConnectResult::NoAnswer;
    return reply.status == 0 ? ConnectResult::Opened : ConnectResult::Refused;
}

}  // namespace kv::devfile
