#pragma once
// The driver host's side of the device file: a Unix stream socket at run/KV.VXD in the machine
// root. One connection is one open handle of "\\.\KV.VXD". Only the allowed user may connect
// (checked by the peer's credentials); a connection that sends a malformed frame is closed and
// nothing else is affected.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "common/unique_fd.h"
#include "platform/devfile/frame.h"
#include "platform/host/event_loop.h"

namespace kv::devfile {

class DeviceFileServer {
public:
    using ConnectionId = uint64_t;

    class Handler {
    public:
        virtual ~Handler() = default;
        // A handle is opened; a non-zero status refuses the open.
        virtual uint32_t opened(ConnectionId id) = 0;
        virtual Reply request(ConnectionId id, const Request& request) = 0;
        // The handle is closed (also after a malformed frame or a lost peer).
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

    // Binds the socket (replacing a stale one at path). Throws std::runtime_error on failure.
    DeviceFileServer(host::EventLoop& loop, std::filesystem::path path, uid_t allowedUid, Handler& handler);
    // Serves a socket that is already listening (handed over by systemd's socket activation). The
    // socket file belongs to whoever bound it and stays when the server goes; peers are checked
    // all the same.
    DeviceFileServer(host::EventLoop& loop, int listeningFd, uid_t allowedUid, Handler& handler);
    ~DeviceFileServer();
    DeviceFileServer(const DeviceFileServer&) = delete;
    DeviceFileServer& operator=(const DeviceFileServer&) = delete;

    size_t connectionCount() const { return connections_.size(); }

private:
    struct Connection {
        UniqueFd fd;
        RequestReader reader;
    };

    void watchListener();
    void accept();
    void pauseAccepting(int err);
    void resumeAccepting();
    void onReadable(ConnectionId id);
    void drop(ConnectionId id);
    bool sendAll(int fd, const std::vector<uint8_t>& bytes);

    host::EventLoop& loop_;
    std::filesystem::path path_;  // empty for a socket handed over
    uid_t allowedUid_;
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
