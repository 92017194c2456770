#include "tools/kvd/driver_service.h"

#include <sys/epoll.h>

#include <cstdio>

#include "common/control_codes.h"
#include "driver/kv_driver.h"
#include "platform/devfile/socket_path.h"

namespace kv::kvd {

namespace {

constexpr std::chrono::milliseconds kReopenInterval{500};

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

DriverService::DriverService(host::EventLoop& loop, host::HostPlatform& platform, host::JsonLog& log)
    : loop_(loop), platform_(platform), log_(log), host_(platform) {
    platform_.onLineOpened = [this](int, serial::TtyUart& uart) {
        loop_.watch(uart.fd(), EPOLLIN, [this, &uart](uint32_t events) {
            uart.pump();
            // A hang-up that leaves nothing to read would wake the loop for ever: close the line.
            if (uart.isOpen() && (events & (EPOLLHUP | EPOLLERR))) uart.close("hang-up");
            host_.serviceInterrupts();
        });
    };
    platform_.onLineClosing = [this](int, int fd) {
        if (fd >= 0) loop_.unwatch(fd);
        armReopen();
    };
}

DriverService::~DriverService() {
    server_.reset();
    if (host_.loaded()) host_.unload();
    platform_.onLineOpened = nullptr;
    platform_.onLineClosing = nullptr;
    if (reopenTimer_) loop_.cancel(reopenTimer_);
}

void DriverService::armReopen() {
    if (reopenTimer_) return;
    reopenTimer_ = loop_.after(kReopenInterval, [this] {
        reopenTimer_ = 0;
        if (!platform_.reopenLines()) {
            armReopen();
        } else {
            // Bytes that arrived before the line was watched again.
            host_.serviceInterrupts();
        }
    });
}

bool DriverService::load() {
    if (!host_.load(true)) {
        std::fprintf(stderr,
                     "kvd: the driver did not load: \"Port\" and \"IRQ\" are both 0 or missing under "
                     "HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen (is the machine root installed?)\n");
        log_.write("load", {{"result", std::string("Fail")}});
        return false;
    }
    log_.write("load", {{"result", std::string("Success")}});
    host_.initComplete();
    return true;
}

bool DriverService::start() { return load(); }

void DriverService::listen(uid_t allowedUid, int activatedFd) {
    if (activatedFd >= 0)
        server_ = std::make_unique<devfile::DeviceFileServer>(loop_, activatedFd, allowedUid, *this);
    else
        server_ = std::make_unique<devfile::DeviceFileServer>(loop_, devfile::hostSocketPath(), allowedUid, *this);
}

void DriverService::stop() {
    if (host_.loaded()) host_.unload();
    log_.write("unload");
}

bool DriverService::restart() {
    log_.write("restart");
    if (host_.loaded()) host_.unload();
    return load();
}

uint32_t DriverService::opened(devfile::DeviceFileServer::ConnectionId id) {
    uint32_t status = host_.request(DIOC_OPEN, nullptr, 0, nullptr, 0);
    log_.write("open", {{"handle", int64_t(id)}, {"status", status}});
    return status;
}

devfile::Reply DriverService::request(devfile::DeviceFileServer::ConnectionId, const devfile::Request& request) {
    devfile::Reply reply;
    reply.out.resize(request.outSize);
    reply.status = host_.request(request.code, request.in.data(), uint32_t(request.in.size()), reply.out.data(),
                                 request.outSize);
    log_.write("request", {{"code", request.code}, {"in", hex(request.in)}, {"status", reply.status}});
    return reply;
}

void DriverService::closed(devfile::DeviceFileServer::ConnectionId id) {
    host_.request(DIOC_CLOSEHANDLE, nullptr, 0, nullptr, 0);
    log_.write("close", {{"handle", int64_t(id)}});
}

void DriverService::refused(uid_t uid, pid_t pid) {
    log_.write("refused", {{"uid", int64_t(uid)}, {"pid", int64_t(pid)}});
}

void DriverService::malformed(devfile::DeviceFileServer::ConnectionId id) {
    log_.write("malformed", {{"handle", int64_t(id)}});
}

}  // namespace kv::kvd
