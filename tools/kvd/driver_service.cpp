#include "tools/kvd/driver_service.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/control_codes.h"
#include "common/messages.h"
#include "common/unique_fd.h"
#include "driver/kv_driver.h"
#include "platform/devfile/socket_path.h"
#include "platform/machine/machine_root.h"

namespace kv::kvd {

namespace {

// How often a line that is gone is tried again: seldom while the device folders are watched,
// often when they cannot be.
constexpr std::chrono::milliseconds kRetryWhileWatching{5000};
constexpr std::chrono::milliseconds kRetryUnwatched{500};
// How often registry writes kept while another program holds the store are tried again, and how
// long the last try at shutdown waits for it.
constexpr std::chrono::milliseconds kRegistryRetry{200};
constexpr std::chrono::milliseconds kRegistryLastWait{2000};

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace

DriverService::DriverService(host::EventLoop& loop, host::HostPlatform& platform, host::JsonLog& log,
                             WindowPoster& poster)
    : loop_(loop),
      platform_(platform),
      log_(log),
      poster_(poster),
      host_(platform),
      deviceWatch_(loop, [this] { reopen(); }) {
    poster_.onWindowGone = [this](uint32_t hwnd, uint32_t msg) { windowGone(hwnd, msg); };
    platform_.onLineOpened = [this](int, serial::TtyUart& uart) {
        if (reopening_) ++linesBack_;
        loop_.watch(uart.fd(), EPOLLIN, [this, &uart](uint32_t events) {
            // Everything readable is taken, whether or not the driver services it, so that no
            // byte keeps the loop awake.
            uart.pump();
            // A hang-up that leaves nothing to read would wake the loop for ever: close the line.
            if (uart.isOpen() && (events & (EPOLLHUP | EPOLLERR))) uart.hangUp("hang-up");
            host_.serviceInterrupts();
        });
    };
    platform_.onLineClosing = [this](int, int fd) {
        if (fd >= 0) loop_.unwatch(fd);
        armReopen();
    };
    platform_.onRegistryDeferred = [this] { armRegistryRetry(); };
    // The driver loads all the same; without this line a user would see only that no touch works.
    platform_.onConfigurationFault = [](const std::string& line) {
        std::fprintf(stderr, "kvd: %s\n", line.c_str());
    };
}

void DriverService::armRegistryRetry() {
    if (registryTimer_) return;
    registryTimer_ = loop_.after(kRegistryRetry, [this] {
        registryTimer_ = 0;
        if (!platform_.flushRegistry()) armRegistryRetry();
    });
}

DriverService::~DriverService() {
    server_.reset();
    if (host_.loaded()) {
        host_.unload();
        platform_.markDriverUnloaded();
    }
    platform_.finishRegistry(kRegistryLastWait);
    platform_.onLineOpened = nullptr;
    platform_.onLineClosing = nullptr;
    platform_.onRegistryDeferred = nullptr;
    platform_.onConfigurationFault = nullptr;
    poster_.onWindowGone = nullptr;
    for (const auto& [code, timer] : forgetTimers_) loop_.cancel(timer);
    if (reopenTimer_) loop_.cancel(reopenTimer_);
    if (registryTimer_) loop_.cancel(registryTimer_);
    if (restartTimer_) loop_.cancel(restartTimer_);
}

void DriverService::armReopen() {
    std::vector<std::filesystem::path> devices;
    for (auto& [com, uart] : platform_.uarts()) {
        devices.push_back(uart->device());
        devices.push_back(machine::comDevice("COM" + std::to_string(com)));
    }
    const bool watching = deviceWatch_.start(devices);
    if (reopenTimer_) return;
    reopenTimer_ = loop_.after(watching ? kRetryWhileWatching : kRetryUnwatched, [this] {
        reopenTimer_ = 0;
        reopen(true);
    });
}

void DriverService::reopen(bool timed) {
    reopening_ = true;
    linesBack_ = 0;
    // Each timed retry that still holds a lost pseudo-terminal back says so in the log.
    const bool all = platform_.reopenLines(timed);
    reopening_ = false;
    if (all) {
        deviceWatch_.stop();
        if (reopenTimer_) loop_.cancel(reopenTimer_);
        reopenTimer_ = 0;
    } else {
        armReopen();
    }
    // Bytes that arrived before the line was watched again (first the break of the lost line).
    host_.serviceInterrupts();
    // A controller that was unplugged, or plugged in only now, has empty registers: it gets the
    // initialisation it would have had at start, so that touches work at once.
    if (linesBack_ > 0 && host_.loaded()) {
        log_.write("reinitialise", {{"cause", std::string("line opened")}});
        host_.initComplete();
    }
}

bool DriverService::load(bool staysUp) {
    if (!host_.load(true)) {
        const std::string& storeError = platform_.registryError();
        if (!storeError.empty()) {
            std::fprintf(stderr, "kvd: the driver did not load: cannot read the registry: %s%s\n",
                         storeError.c_str(),
                         staysUp ? "; kvd stays up and loads it at the next restart" : "");
            log_.write("load", {{"result", std::string("Fail")}, {"reason", storeError}});
            return false;
        }
        std::fprintf(stderr,
                     "kvd: the driver did not load: \"Port\" and \"IRQ\" are both 0 or missing under "
                     "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen: name the controller's port with kvreg port "
                     "COMn DEVICE%s\n",
                     staysUp ? "; kvd stays up and loads it at the next restart" : "");
        log_.write("load", {{"result", std::string("Fail")}, {"reason", std::string("no port and no IRQ")}});
        return false;
    }
    log_.write("load", {{"result", std::string("Success")}});
    markLoad();
    host_.initComplete();
    return true;
}

void DriverService::markLoad() {
    ++loads_;
    const std::string mark = std::to_string(getpid()) + " " + std::to_string(loads_) + "\n";
    const UniqueFd fd = machine::openRunFile(machine::driverLoadFile(), O_WRONLY | O_CLOEXEC);
    if (fd && ftruncate(fd.get(), 0) == 0 &&
        pwrite(fd.get(), mark.data(), mark.size(), 0) == ssize_t(mark.size()))
        return;
    // The programs then see this load only as "Vxd Init" going through "Fail", as before.
    log_.write("run-file", {{"event", std::string("failed")},
                            {"file", machine::driverLoadFile().filename().string()},
                            {"error", std::string(std::strerror(errno))}});
}

bool DriverService::start(bool staysUp) {
    return load(staysUp);
}

void DriverService::listen(uid_t allowedUid, int activatedFd) {
    if (activatedFd >= 0)
        server_ = std::make_unique<devfile::DeviceFileServer>(loop_, activatedFd, allowedUid, *this);
    else
        server_ = std::make_unique<devfile::DeviceFileServer>(loop_, devfile::hostSocketPath(), allowedUid,
                                                              *this, devfile::hostSocketAddress());
    // A root shared by a group (the system's) is served to its members, and to nobody else.
    if (const auto group = machine::rootGroup()) server_->allowGroup(*group);
}

void DriverService::stop() {
    if (host_.loaded()) {
        host_.unload();
        // Nothing serves the machine any more: its "Vxd Init" must not go on saying "Success".
        platform_.markDriverUnloaded();
    }
    platform_.finishRegistry(kRegistryLastWait);
    log_.write("unload");
}

bool DriverService::restart() {
    log_.write("restart");
    if (host_.loaded()) host_.unload();
    // A driver loaded afresh knows no window; the programs give theirs again.
    windowsGiven_.clear();
    for (const auto& [code, timer] : forgetTimers_) loop_.cancel(timer);
    forgetTimers_.clear();
    return load(true);
}

uint32_t DriverService::opened(devfile::DeviceFileServer::ConnectionId id) {
    uint32_t status = host_.request(DIOC_OPEN, nullptr, 0, nullptr, 0);
    log_.write("open", {{"handle", int64_t(id)}, {"status", status}});
    return status;
}

void DriverService::windowGone(uint32_t hwnd, uint32_t msg) {
    // The driver posts 1469 only to the window of code 8 and 1471 only to that of code 11.
    const uint32_t code = msg == MSG_RIGHT_CLICK_DONE ? uint32_t(CTL_SET_RIGHT_CLICK_WINDOW)
                          : msg == MSG_TOUCH_SOUND    ? uint32_t(CTL_SET_NOTIFY_WINDOW)
                                                      : 0u;
    if (!code || forgetTimers_.contains(code)) return;
    // Not from inside the driver's interrupt service or event that posted: on the next turn.
    const uint64_t given = windowsGiven_[code];
    forgetTimers_[code] = loop_.after(std::chrono::milliseconds(0), [this, code, hwnd, given] {
        forgetTimers_.erase(code);
        forgetWindow(code, hwnd, given);
    });
}

void DriverService::forgetWindow(uint32_t code, uint32_t hwnd, uint64_t given) {
    if (!host_.loaded() || windowsGiven_[code] != given) return;  // given anew since: it stands
    const std::array<uint8_t, 4> none{};
    host_.request(code, none.data(), uint32_t(none.size()), nullptr, 0);
    log_.write("registration", {{"event", std::string("forgotten")},
                                {"code", code},
                                {"window", hwnd},
                                {"reason", std::string("the window has gone")}});
}

devfile::Reply DriverService::request(devfile::DeviceFileServer::ConnectionId,
                                      const devfile::Request& request) {
    devfile::Reply reply;
    reply.out.resize(request.outSize);
    if (request.code == CTL_SET_RIGHT_CLICK_WINDOW || request.code == CTL_SET_NOTIFY_WINDOW)
        ++windowsGiven_[request.code];
    reply.status = host_.request(request.code, request.in.data(), uint32_t(request.in.size()),
                                 reply.out.data(), request.outSize);
    log_.write("request", {{"code", request.code}, {"in", hex(request.in)}, {"status", reply.status}});
    return reply;
}

devfile::Reply DriverService::hostRequest(devfile::DeviceFileServer::ConnectionId id,
                                          const devfile::Request& request) {
    if (request.code != devfile::kHostRestart)
        return devfile::Reply{devfile::DeviceFileServer::kNotSupported, {}};
    // ExitWindowsEx: the caller is answered first, then the restart runs on the next turn of the
    // loop, as SIGHUP's does.
    log_.write("restart asked", {{"handle", int64_t(id)}});
    if (!restartTimer_)
        restartTimer_ = loop_.after(std::chrono::milliseconds(0), [this] {
            restartTimer_ = 0;
            restart();
        });
    return devfile::Reply{0, {}};
}

void DriverService::closed(devfile::DeviceFileServer::ConnectionId id) {
    host_.request(DIOC_CLOSEHANDLE, nullptr, 0, nullptr, 0);
    log_.write("close", {{"handle", int64_t(id)}});
}

void DriverService::refused(uid_t uid, pid_t pid) {
    refusedLines_.write({{"uid", int64_t(uid)}, {"pid", int64_t(pid)}});
}

void DriverService::malformed(devfile::DeviceFileServer::ConnectionId id) {
    log_.write("malformed", {{"handle", int64_t(id)}});
}

void DriverService::acceptPaused(int err) {
    log_.write("devfile", {{"event", std::string("paused")},
                           {"reason", std::string("out of descriptors: ") + std::strerror(err)}});
}

void DriverService::acceptResumed() {
    log_.write("devfile", {{"event", std::string("resumed")}});
}

}  // namespace kv::kvd
