// The README's "Using a real controller" as a user with only the package follows it: kvd started
// by its systemd unit at login before any port is named, `kvreg install`, `kvreg port COM1 DEVICE`,
// `systemctl --user reload kvd` (SIGHUP), a touch. The controller is touchsim on a
// pseudo-terminal; systemd's notification socket is the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/unique_fd.h"
#include "platform/machine/machine_root.h"
#include "tests/support/kvd_harness.h"
#include "tests/support/temp_root.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The notification socket systemd gives a Type=notify service.
class NotifySocket {
public:
    explicit NotifySocket(const fs::path& path)
        : path_(path), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (!fd_ || bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot bind " + path.string());
    }
    // What kvd has told systemd so far.
    std::string received() {
        char buf[512];
        ssize_t n;
        while ((n = recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0) text_.append(buf, size_t(n));
        return text_;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    UniqueFd fd_;
    std::string text_;
};

TEST(PackagePath, RealControllerStepsFromTheReadme) {
    test::TempMachineRoot root;
    const fs::path dir = root.path() / "test";
    fs::create_directories(dir);
    test::KvdHarness harness(dir);
    NotifySocket notify(dir / "notify");

    // At login, before the port is named: kvd stays up unloaded, says why and tells systemd it is
    // ready (an exit would only be restarted every 2 s until systemd gave up).
    std::string out;
    ASSERT_EQ(test::runProgram(test::binDir() / "kvreg", {"install"}, out), 0) << out;
    test::ChildExtras underSystemd;
    underSystemd.env = {"NOTIFY_SOCKET=" + notify.path().string()};
    auto& kvd = harness.startKvd({}, underSystemd);
    ASSERT_TRUE(harness.waitForLog(test::kReady)) << harness.log() << kvd.output();
    EXPECT_TRUE(test::waitFor([&] { return notify.received().find("READY=1") != std::string::npos; }));
    EXPECT_NE(kvd.output().find("kvreg port COMn DEVICE; kvd stays up"), std::string::npos) << kvd.output();
    EXPECT_TRUE(kvd.running());

    // The controller's serial device (touchsim's pseudo-terminal stands for /dev/serial/by-id/...).
    const fs::path device = dir / "usb-Korvalen-if00-port0";
    test::ChildProcess sim(test::binDir() / "touchsim", {"--model", "3509", "--link", device.string()},
                           dir / "touchsim.out");
    ASSERT_TRUE(test::waitFor([&] { return sim.output().find("touchsim ") != std::string::npos; }))
        << sim.output();

    ASSERT_EQ(test::runProgram(test::binDir() / "kvreg", {"port", "COM1", device.string()}, out), 0) << out;
    EXPECT_EQ(fs::read_symlink(machine::comLink(1)), device);

    kvd.signal(SIGHUP);  // systemctl --user reload kvd
    EXPECT_TRUE(harness.waitForLog(test::kInitSuccess)) << harness.log();
    sim.send("down 100 200");
    sim.send("up");
    EXPECT_TRUE(harness.waitForLog(R"("kind":"event")")) << harness.log();
    EXPECT_EQ(harness.kvctl({"9"}, out), 0) << out;

    sim.signal(SIGTERM);
    sim.wait();
}

}  // namespace
}  // namespace kv
