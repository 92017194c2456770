// The device-file server's peer check and the client calls, with a small driver stand-in; without
// a driver host the open fails.
#include "platform/devfile/device_file.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/control_codes.h"
#include "common/unique_fd.h"
#include "platform/devfile/device_file_server.h"
#include "platform/devfile/socket_backend.h"
#include "platform/machine/machine_root.h"
#include "tests/support/fake_device_host.h"
#include "tests/support/temp_root.h"
#include "tests/support/unsafe_roots.h"

using namespace kv;
using namespace kv::win32;

namespace {

// Answers every request with status = code, out bytes = 0xA0 + index.
class EchoHandler : public devfile::DeviceFileServer::Handler {
public:
    uint32_t opened(devfile::DeviceFileServer::ConnectionId) override { return ++opens, 0; }
    devfile::Reply request(devfile::DeviceFileServer::ConnectionId, const devfile::Request& r) override {
        devfile::Reply reply{r.code, {}};
        for (uint32_t i = 0; i < r.outSize; ++i) reply.out.push_back(uint8_t(0xA0 + i));
        lastIn = r.in;
        return reply;
    }
    void closed(devfile::DeviceFileServer::ConnectionId) override { ++closes; }
    void refused(uid_t uid, pid_t) override { refusedUid = int(uid); }
    void malformed(devfile::DeviceFileServer::ConnectionId) override {}

    int opens = 0, closes = 0, refusedUid = -1;
    std::vector<uint8_t> lastIn;
};

// Runs a server in its own loop thread for the life of the object. The loop is not thread-safe, so
// the test thread only ever touches it through an eventfd that the loop itself watches.
class ServerThread {
public:
    ServerThread(uid_t allowed, EchoHandler& handler) {
        machine::ensureRoot();
        server_ =
            std::make_unique<devfile::DeviceFileServer>(loop_, devfile::hostSocketPath(), allowed, handler);
        stop_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!stop_) throw std::runtime_error("eventfd failed");
        loop_.watch(stop_.get(), EPOLLIN, [this](uint32_t) { loop_.quit(0); });
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~ServerThread() {
        uint64_t one = 1;
        (void)!write(stop_.get(), &one, sizeof one);
        thread_.join();
        loop_.unwatch(stop_.get());
    }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

private:
    host::EventLoop loop_;
    std::unique_ptr<devfile::DeviceFileServer> server_;
    UniqueFd stop_;
    std::thread thread_;
};

HANDLE openDevice() {
    return CreateFileA(kDriverDevicePath, 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, 0);
}

}  // namespace

TEST(DeviceFile, RequestsReachTheHostWithTheirBytes) {
    test::TempMachineRoot root;
    EchoHandler handler;
    {
        ServerThread server(getuid(), handler);
        HANDLE h = openDevice();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        uint8_t in[4] = {1, 2, 3, 4}, out[3] = {};
        EXPECT_FALSE(DeviceIoControl(h, 2, in, sizeof in, out, sizeof out, nullptr, nullptr));  // status 2
        EXPECT_EQ(lastDeviceStatus(), 2u);
        EXPECT_EQ(handler.lastIn, std::vector<uint8_t>(in, in + 4));
        EXPECT_EQ(out[2], 0xA2);
        EXPECT_TRUE(DeviceIoControl(h, 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_FALSE(DeviceIoControl(h, 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
    }
    EXPECT_EQ(handler.opens, handler.closes);
}

TEST(DeviceFile, APeerThatIsNotTheAllowedUserIsRefused) {
    test::TempMachineRoot root;
    EchoHandler handler;
    ServerThread server(getuid() + 1, handler);
    EXPECT_EQ(openDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(lastOpenError(), OpenError::Refused);
    EXPECT_EQ(handler.refusedUid, int(getuid()));
    EXPECT_EQ(handler.opens, 0);
}

// Whoever can put a socket at run/KV.VXD could answer for the driver: only a server of our own
// user is believed. Here a listener of another user (only root can make one): nothing is sent to
// it and the open says why in one line.
TEST(DeviceFile, AServerOfAnotherUserIsNotBelieved) {
    test::TempMachineRoot root;
    machine::ensureRoot();
    const test::OtherUser other;
    if (!other.uid()) {
        std::printf("skipped: only root can make a listener of another user\n");
        return;
    }
    test::FakeDeviceHost stranger(other.uid());
    ASSERT_TRUE(stranger.started());
    testing::internal::CaptureStderr();
    EXPECT_EQ(openDevice(), INVALID_HANDLE_VALUE);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lastOpenError(), OpenError::NotOurHost);
    EXPECT_NE(said.find("is served by uid " + std::to_string(*other.uid()) + ", not by you"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(stranger.record(), "");
}

TEST(DeviceFile, OnlyTheDriversDeviceOpens) {
    test::TempMachineRoot root;
    EXPECT_EQ(CreateFileA("\\\\.\\OTHER.VXD", 0, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(lastOpenError(), OpenError::NotTheDriver);
    EXPECT_EQ(CreateFileA(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
}

TEST(DeviceFile, WithoutAHostTheOpenFailsAndSaysWhy) {
    test::TempMachineRoot root;
    machine::ensureRoot();
    EXPECT_EQ(openDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(lastOpenError(), OpenError::NoDriverHost);
    // A socket left behind by a host that is gone (bound, nobody listening) is no driver either.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, devfile::hostSocketPath().c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);
    EXPECT_EQ(openDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(lastOpenError(), OpenError::NoDriverHost);
}
