// The device-file server's peer check and the client calls, with a small driver stand-in; without
// a driver host the open fails.
#include "platform/devfile/device_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kGroup = 4242;
constexpr gid_t kOtherGroup = 4243;
constexpr uid_t kOtherUser = 4244;

// A root shared by our own group (so that we are a member) and owned by owner, as the system's
// root is by the user korvalen.
void makeSharedRoot(const std::filesystem::path& dir, uid_t owner) {
    const std::filesystem::path r = dir / "shared";
    std::filesystem::create_directories(r / "run");
    for (const auto& p : {r, r / "run"}) {
        ASSERT_EQ(::chown(p.c_str(), owner, getegid()), 0);
        ASSERT_EQ(::chmod(p.c_str(), 02770), 0);
    }
    setenv("KORVALEN_ROOT", r.c_str(), 1);
}

}  // namespace

// In a shared root the driver host is the root's owner's (the system's kvd): a server of that user
// is believed, one of any other user still is not.
TEST(DeviceFile, InASharedRootTheServerOfTheRootsOwnerIsBelieved) {
    if (geteuid() != 0) GTEST_SKIP() << "a root and a listener of another user need root";
    test::TempMachineRoot root;
    makeSharedRoot(root.path(), kNobody);
    machine::ensureRoot();
    EXPECT_EQ(machine::rootOwner(), kNobody);
    {
        test::FakeDeviceHost owner(kNobody);
        ASSERT_TRUE(owner.started());
        HANDLE h = openDevice();
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    test::FakeDeviceHost stranger(kOtherUser);
    ASSERT_TRUE(stranger.started());
    testing::internal::CaptureStderr();
    EXPECT_EQ(openDevice(), INVALID_HANDLE_VALUE);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lastOpenError(), OpenError::NotOurHost);
    EXPECT_NE(said.find("is served by uid " + std::to_string(kOtherUser) + ", not by the root's owner"),
              std::string::npos)
        << said;
    EXPECT_EQ(stranger.record(), "");
}

// A server opened to a group takes the peers that hold it among their groups as they connected,
// and nobody else.
TEST(DeviceFile, AServerOpenedToAGroupTakesItsMembersOnly) {
    if (geteuid() != 0) GTEST_SKIP() << "peers of other users need root";
    test::TempMachineRoot root;
    EchoHandler handler;
    host::EventLoop loop;
    machine::ensureRoot();
    devfile::DeviceFileServer server(loop, devfile::hostSocketPath(), getuid(), handler);
    server.allowGroup(kGroup);
    // The way in for the peers, and the socket theirs to connect to (each case's group).
    for (const auto& p : {root.path(), machine::runDir()}) ::chmod(p.c_str(), 0711);
    struct Case {
        const char* what;
        std::vector<gid_t> groups;  // the peer's supplementary groups
        gid_t primary;
        bool taken;
    } cases[] = {
        {"a member by a supplementary group", {kGroup}, kNobody, true},
        {"a member by its primary group", {}, kGroup, true},
        {"somebody in another group", {kOtherGroup}, kNobody, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chown(devfile::hostSocketPath().c_str(), 0, c.taken ? kGroup : kOtherGroup), 0);
        const pid_t child = fork();
        if (child == 0) {
            if (setgroups(c.groups.size(), c.groups.data()) != 0 || setgid(c.primary) != 0 ||
                setuid(kNobody) != 0)
                _exit(3);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strcpy(addr.sun_path, devfile::hostSocketPath().c_str());
            const UniqueFd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!s || connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
            uint8_t reply[64];
            _exit(recv(s.get(), reply, sizeof reply, 0) > 0 ? 0 : 1);  // answered, or closed
        }
        // The loop turns until the child has its answer.
        int status = 0;
        std::function<void()> check = [&] {
            if (waitpid(child, &status, WNOHANG) != 0)
                loop.quit(0);
            else
                loop.after(std::chrono::milliseconds(20), check);
        };
        loop.after(std::chrono::milliseconds(0), check);
        loop.run();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.taken ? 0 : 1);
        EXPECT_EQ(handler.refusedUid, c.taken ? -1 : int(kNobody));
        handler.refusedUid = -1;
    }
}
