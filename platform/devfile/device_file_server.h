#pragma once
// The driver host's side of the device file: a Unix stream socket at run/KV.VXD in the machine
// root. One connection is one open handle of "\\.\KV.VXD". Only the allowed user (and group) may connect
// (checked by the peer's credentials); a connection that sends a malformed frame is closed and
// nothing else is affected. A connection whose open the driver refused stays only for requests
// to the host itself, and closes at the first control request.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "common/unique_fd.h"
#include "platform/devfile/frame.h"
#include "platform/host/event_loop.h"

namespace kv::devfile {

class DeviceFileServer {
public:
    using ConnectionId = uint64_t;
    static constexpr uint32_t kNotSupported = 50;  // ERROR_NOT_SUPPORTED

    class Handler {
    public:
        virtual ~Handler() = default;
        // A handle is opened; a non-zero status refuses the open.
        virtual uint32_t opened(ConnectionId id) = 0;
        virtual Reply request(ConnectionId id, const Request& request) = 0;
        // A request for the host itself (Request::host), from the allowed user; taken also on a
        // connection whose open the driver refused (no driver loaded), so that a restart can
        // load it.
        virtual Reply hostRequest(ConnectionId /*id*/, const Request& /*request*/) {
            return Reply{kNotSupported, {}};
        }
        // The handle is closed (also after a malformed frame or a lost peer); only for handles
        // whose open succeeded.
        virtual void closed(ConnectionId id) = 0;
        // A peer that is not the allowed user was turned away.
        virtual void refused(uid_t uid, pid_t pid) = 0;
        // A connection was closed for a malformed frame.
        virtual void malformed(ConnectionId id) = 0;
        // Out of descriptors (err: EMFILE or ENFILE): no connection is taken until one frees.
        // Said once until every waiting peer has been taken again (resumed).
        virtual void acceptPaused(int /*err*/) {}
        virtual void acceptResumed() {}
    };

    // Binds the socket (replacing a stale one at path). address, when given, reaches the same
    // place through a folder held open (machine::heldPath) and is what is bound and removed;
    // path is what messages show. Throws SystemError on failure.
    DeviceFileServer(host::EventLoop& loop, std::filesystem::path path, uid_t allowedUid, Handler& handler,
                     std::filesystem::path address = {});
    // Serves a socket that is already listening (handed over by systemd's socket activation). The
    // socket file belongs to whoever bound it and stays when the server goes; peers are checked
    // all the same.
    DeviceFileServer(host::EventLoop& loop, int listeningFd, uid_t allowedUid, Handler& handler);
    ~DeviceFileServer();
    DeviceFileServer(const DeviceFileServer&) = delete;
    DeviceFileServer& operator=(const DeviceFileServer&) = delete;

    size_t connectionCount() const { return connections_.size(); }

    // Takes the members of group too (a root shared by it): a peer whose group or supplementary
    // groups, as it connected, hold it.
    // A socket bound here is opened to the group (0660) for it.
    void allowGroup(gid_t group);

private:
    struct Connection {
        UniqueFd fd;
        RequestReader reader;
        bool open = true;  // false: the driver refused the open; only host requests are taken
    };

    void watchListener();
    void accept();
    void pauseAccepting(int err);
    void resumeAccepting();
    void onReadable(ConnectionId id);
    void drop(ConnectionId id);
    bool sendAll(int fd, const std::vector<uint8_t>& bytes);

    host::EventLoop& loop_;
    std::filesystem::path path_;     // empty for a socket handed over
    std::filesystem::path address_;  // what is bound: path_, or the same through a held folder
    uid_t allowedUid_;
    std::optional<gid_t> allowedGroup_;
    Handler& handler_;
    UniqueFd listen_;
    ConnectionId nextId_ = 1;
    std::map<ConnectionId, Connection> connections_;
    // At the descriptor limit the listener is not watched (it would wake the loop for ever); a
    // closed connection, or now and then the timer, lets it try again.
    bool paused_ = false;
    bool limitReported_ = false;
    host::EventLoop::TimerId resumeTimer_ = 0;
};

}  // namespace kv::devfile
