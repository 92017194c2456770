// The device file and who serves it: nobody (every open fails), or kvd started the way systemd's
// socket activation starts it (the socket already listening, handed over as descriptor 3, and
// readiness told on NOTIFY_SOCKET).
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/unique_fd.h"
#include "common/value_names.h"
#include "platform/devfile/socket_path.h"
#include "platform/machine/machine_root.h"
#include "tests/support/device_file_peer.h"
#include "tests/support/kvd_fixture.h"

using namespace kv;
using namespace kv::test;
namespace fs = std::filesystem;

namespace {

sockaddr_un addressOf(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    return addr;
}

// A Unix socket of the given type bound at path, listening when asked; owner-only as systemd
// makes it with SocketMode=0600.
UniqueFd boundSocket(const fs::path& path, int type, bool listening) {
    UniqueFd fd(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    sockaddr_un addr = addressOf(path);
    mode_t old = umask(0077);
    int rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || (listening && listen(fd.get(), 16) != 0)) return {};
    return fd;
}

class KvdActivation : public KvdTest {
protected:
    KvdActivation() {
        notifyPath_ = root_.path() / "notify";
        notify_ = boundSocket(notifyPath_, SOCK_DGRAM, false);
    }

    // kvd with socket as its device file, as systemd starts kvd.service for kvd.socket.
    ChildProcess& startActivatedKvd(int socket) {
        ChildExtras extras;
        extras.activatedSocket = socket;
        extras.env = {"NOTIFY_SOCKET=" + notifyPath_.string()};
        // No desktop pointer (startKvd's default): kvd's only line on stderr is then its reason.
        return startKvd({}, extras);
    }

    // The next notification kvd sent to systemd; empty when none came within 30 s.
    std::string nextNotification() {
        pollfd p{notify_.get(), POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) return {};
        char buf[512];
        ssize_t n = recv(notify_.get(), buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    bool notified() {
        pollfd p{notify_.get(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

    fs::path notifyPath_;
    UniqueFd notify_;
    UniqueFd listener_;
};

}  // namespace

TEST_F(KvdTest, WithoutKvdTheDeviceDoesNotOpenAndKvctlSaysWhy) {
    // Also with a socket left behind by a kvd that is gone.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = addressOf(devfile::hostSocketPath());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);
    for (const char* code : {"12", "3"}) {
        std::string out;
        EXPECT_EQ(kvctl({code, "03FC03FC"}, out), 2) << code;
        EXPECT_EQ(out, "kvctl: cannot open \\\\.\\KV.VXD: no driver host (kvd) serves " +
                           devfile::hostSocketPath().string() + "\n");
    }
    EXPECT_EQ(korvalenValue(reg::kVxdInit), std::nullopt);  // nothing answered for a driver
}

TEST_F(KvdActivation, TheFirstOpenStartsKvdWhichServesIt) {
    startTouchsim("3509", 1);
    listener_ = boundSocket(devfile::hostSocketPath(), SOCK_STREAM, true);
    ASSERT_TRUE(listener_);
    // The open that makes systemd start kvd: connected and waiting before kvd runs.
    ChildProcess first(binDir() / "kvctl", {"12"}, root_.path() / "kvctl.out");
    auto& kvd = startActivatedKvd(listener_.get());
    EXPECT_EQ(nextNotification(), "READY=1");
    EXPECT_EQ(first.wait(), 0) << first.output();
    EXPECT_EQ(first.output(), "status 0\nout 00000000000000000000000000000000\n");
    EXPECT_TRUE(waitForLog(R"({"kind":"open")")) << log();
    // Clients see kvd as the socket's peer, not whoever bound it: the restart finds kvd so.
    {
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = addressOf(devfile::hostSocketPath());
        ASSERT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ucred peer{};
        socklen_t len = sizeof peer;
        EXPECT_EQ(getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &len), 0);
        EXPECT_EQ(peer.pid, kvd.pid());
        close(probe);
    }

    kvd.signal(SIGTERM);
    EXPECT_EQ(kvd.wait(), 0) << kvd.output();
    // The socket is systemd's: it stays, still listening, for the next open to start kvd again.
    EXPECT_TRUE(fs::is_socket(devfile::hostSocketPath()));
    int again = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = addressOf(devfile::hostSocketPath());
    EXPECT_EQ(connect(again, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(again);
}

TEST_F(KvdActivation, APeerThatIsNotTheUserIsTurnedAway) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    startTouchsim("3509", 1);
    listener_ = boundSocket(devfile::hostSocketPath(), SOCK_STREAM, true);
    ASSERT_TRUE(listener_);
    startActivatedKvd(listener_.get());
    ASSERT_EQ(nextNotification(), "READY=1") << log();
    EXPECT_EQ(strangerConnection(devfile::hostSocketPath()), 0);  // closed without an open reply
    EXPECT_TRUE(waitForLog(R"({"kind":"refused","uid":65534)")) << log();
}

TEST_F(KvdActivation, KvdStartedByHandLeavesSystemdsSocketAlone) {
    startTouchsim("3509", 1);
    listener_ = boundSocket(devfile::hostSocketPath(), SOCK_STREAM, true);
    ASSERT_TRUE(listener_);
    auto& kvd = startKvd();
    EXPECT_EQ(kvd.wait(), 1);
    EXPECT_NE(kvd.output().find("held by another listener"), std::string::npos) << kvd.output();
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = addressOf(devfile::hostSocketPath());
    EXPECT_EQ(connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);  // still the test's
    close(probe);
}

struct HandedOver {
    const char* name;
    int type;
    bool listening;
    bool atTheDeviceFile;
    const char* reason;
};

void PrintTo(const HandedOver& c, std::ostream* os) {
    *os << c.name;
}

class KvdActivationRefused : public KvdActivation, public ::testing::WithParamInterface<HandedOver> {};

TEST_P(KvdActivationRefused, KvdSaysWhatIsWrongAndEnds) {
    const HandedOver& c = GetParam();
    fs::path where = c.atTheDeviceFile ? devfile::hostSocketPath() : root_.path() / "elsewhere";
    listener_ = boundSocket(where, c.type, c.listening);
    ASSERT_TRUE(listener_);
    auto& kvd = startActivatedKvd(listener_.get());
    EXPECT_EQ(kvd.wait(), 1);
    const std::string out = kvd.output();
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_FALSE(notified());  // kvd has ended: anything it sent is there
    if (!c.atTheDeviceFile) {
        EXPECT_FALSE(fs::exists(devfile::hostSocketPath()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, KvdActivationRefused,
    ::testing::Values(HandedOver{"NotListening", SOCK_STREAM, false, true,
                                 "not a listening Unix stream socket"},
                      HandedOver{"Datagram", SOCK_DGRAM, false, true, "not a listening Unix stream socket"},
                      HandedOver{"Elsewhere", SOCK_STREAM, true, false, "the device file, but at /"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KvdTest, KvctlCodesAreDecimalAndMalformedArgumentsAreUsageErrors) {
    startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    std::string out;
    // "011" is code 11 (the notify window), not 9 (the raw point, which has an output).
    EXPECT_EQ(kvctl({"011", "00000000"}, out), 0) << out;
    EXPECT_EQ(out, "status 0\n");
    EXPECT_TRUE(waitForLog(R"({"kind":"request","code":11,"in":"00000000","status":0})")) << log();

    const std::vector<std::vector<std::string>> malformed = {
        {"0x0c"},
        {"0c"},
        {"+12"},
        {"-1"},
        {" 12"},
        {"12 "},
        {"1e1"},
        {""},
        {"4294967296"},
        {"9", "0g"},
        {"9", "abc"},
        {"9", "--out", "0x10"},
        {"12", "--out", "-1"},
    };
    for (const auto& args : malformed) {
        std::string joined;
        for (const auto& a : args) joined += "[" + a + "]";
        EXPECT_EQ(kvctl(args, out), 2) << joined << ": " << out;
        EXPECT_EQ(out.rfind("usage: kvctl ", 0), 0u) << joined << ": " << out;
    }
    // None of them reached the driver.
    EXPECT_EQ(logCount(R"({"kind":"request")"), 1) << log();
}

TEST_F(KvdTest, OpeningAStoppedKvdTimesOutWithAClearLine) {
    startTouchsim("3509", 1);
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    kvd.signal(SIGSTOP);
    std::string out;
    EXPECT_EQ(kvctl({"12"}, out), 2) << out;
    EXPECT_EQ(out, "kvctl: cannot open \\\\.\\KV.VXD: the driver host at " +
                       devfile::hostSocketPath().string() + " does not answer (stopped?)\n");
    kvd.signal(SIGCONT);
    EXPECT_EQ(kvctl({"12"}, out), 0) << out;
}
