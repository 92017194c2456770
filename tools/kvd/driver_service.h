#pragma once
// The running driver host: the KV driver on one epoll thread with its serial line, its device
// file and the system's start, restart (SIGHUP, or asked through the device file) and shutdown
// (SIGTERM, SIGINT).
#include <sys/types.h>

#include <map>
#include <memory>

#include "platform/devfile/device_file_server.h"
#include "platform/host/driver_host.h"
#include "platform/host/event_loop.h"
#include "platform/host/repeated_line.h"
#include "tools/kvd/device_watch.h"
#include "tools/kvd/window_poster.h"

namespace kv::kvd {

class DriverService : public devfile::DeviceFileServer::Handler {
public:
    // poster: the one that delivers the driver's window messages; it tells the service of a window
    // that has gone.
    DriverService(host::EventLoop& loop, host::HostPlatform& platform, host::JsonLog& log,
                  WindowPoster& poster);
    ~DriverService() override;
    DriverService(const DriverService&) = delete;
    DriverService& operator=(const DriverService&) = delete;

    // System start: the virtual mouse device loads the driver, then Init_Complete. False (with a
    // message on stderr) when the load fails; staysUp says, in that message, that kvd goes on
    // unloaded until a restart (as under its systemd unit, where an exit would only be retried).
    bool start(bool staysUp = false);
    // Opens the device file at run/KV.VXD for the given user, or serves the socket systemd
    // handed over (activatedFd >= 0). Throws on failure.
    void listen(uid_t allowedUid, int activatedFd = -1);
    // SIGTERM/SIGINT: stop call and unload; "Vxd Init" := "Fail". SIGHUP: unload and load
    // again, Init_Complete again. A restart that cannot load (no port) leaves the driver unloaded
    // and kvd up, to load at the next restart; false then.
    void stop();
    bool restart();

    // DeviceFileServer::Handler
    uint32_t opened(devfile::DeviceFileServer::ConnectionId id) override;
    devfile::Reply request(devfile::DeviceFileServer::ConnectionId id,
                           const devfile::Request& request) override;
    // The host's own requests: kHostRestart (the control panel's ExitWindowsEx) restarts as SIGHUP does.
    devfile::Reply hostRequest(devfile::DeviceFileServer::ConnectionId id,
                               const devfile::Request& request) override;
    void closed(devfile::DeviceFileServer::ConnectionId id) override;
    void refused(uid_t uid, pid_t pid) override;
    void malformed(devfile::DeviceFileServer::ConnectionId id) override;
    void acceptPaused(int err) override;
    void acceptResumed() override;

private:
    // Codes 8 and 11 go to the driver as they come: the window stays the driver's until the next
    // registration. Only a window that has gone (a post to it found no owner) is forgotten, once
    // the driver's work that posted is done, unless a registration came in between.
    void windowGone(uint32_t hwnd, uint32_t msg);
    void forgetWindow(uint32_t code, uint32_t hwnd, uint64_t given);
    std::map<uint32_t, uint64_t> windowsGiven_;  // requests with code 8 or 11 since the load
    std::map<uint32_t, host::EventLoop::TimerId> forgetTimers_;

    bool load(bool staysUp);
    void markLoad();
    void armReopen();
    void reopen(bool timed = false);
    void armRegistryRetry();

    host::EventLoop& loop_;
    host::HostPlatform& platform_;
    host::JsonLog& log_;
    WindowPoster& poster_;
    host::DriverHost host_;
    std::unique_ptr<devfile::DeviceFileServer> server_;
    // A line that is gone is tried again when a device may have come, and now and then for what
    // no folder watch shows (a terminal that another program let go of, say).
    DeviceWatch deviceWatch_;
    host::EventLoop::TimerId reopenTimer_ = 0;
    host::EventLoop::TimerId registryTimer_ = 0;
    host::EventLoop::TimerId restartTimer_ = 0;
    bool reopening_ = false;  // inside reopen(): an opened line is one that came back
    int linesBack_ = 0;
    int64_t loads_ = 0;  // driver loads by this process, as run/driver.load shows them
    // Strangers can connect as often as they like: a few lines of each 10 s, then a count.
    host::RepeatedLine refusedLines_{loop_, log_, "refused", 5, std::chrono::seconds(10)};
};

}  // namespace kv::kvd
