// Program starts and the emulated PC's restart, with scripts playing the programs.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/devfile/socket_path.h"
#include "platform/machine/machine_root.h"
#include "platform/win32/win32.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_device_host.h"
#include "tests/support/temp_root.h"
#include "tests/support/unsafe_roots.h"
#include "tests/support/waiting.h"

using namespace kv::win32;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class Programs : public ::testing::Test {
protected:
    void SetUp() override { kv::machine::ensureRoot(); }

    fs::path script(const fs::path& relative, const std::string& body, bool executable = true) {
        fs::path p = root.path() / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p,
                        executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return p;
    }
    kv::test::TempMachineRoot root;
};

TEST_F(Programs, WinExecStartsTheMappedFileWithoutAShell) {
    fs::path marker = root.path() / "ran";
    script("Program Files/Korvalen/SideKey.exe", "echo \"$1|$2\" > '" + marker.string() + "'");
    // An unquoted path with blanks, then arguments; a ";" stays an argument, no shell reads it.
    EXPECT_GT(WinExec("C:\\Program Files\\Korvalen\\SideKey.exe /min;touch", SW_SHOWNORMAL), 31u);
    EXPECT_EQ(kv::test::waitForFirstLine(marker), "/min;touch|");
    fs::remove(marker);
    EXPECT_GT(WinExec("\"c:\\program files\\korvalen\\sidekey.exe\" a b", SW_SHOWNORMAL), 31u);
    EXPECT_EQ(kv::test::waitForFirstLine(marker), "a|b");
}

TEST_F(Programs, WinExecFailuresAre31OrLess) {
    script("Program Files/Korvalen/NotRunnable.exe", "exit 0", false);
    script("Program Files/Korvalen/Empty.exe", "");
    std::ofstream(root.path() / "Program Files/Korvalen/Empty.exe", std::ios::trunc);  // no format at all
    fs::create_symlink("/bin/true", root.path() / "outside.exe");
    const char* cases[] = {
        "",
        "\\SideKey.exe",  // "InstallDir" missing
        "C:\\Program Files\\Korvalen\\SideKey.exe",
        "C:\\Program Files\\Korvalen",
        "C:\\Program Files\\Korvalen\\NotRunnable.exe",
        "C:\\Program Files\\Korvalen\\Empty.exe",
        "C:\\outside.exe",
        "D:\\SideKey.exe",
        "/bin/true",
    };
    for (const char* c : cases) EXPECT_LE(WinExec(c, SW_SHOWNORMAL), 31u) << c;
}

// Stand-ins for processes on the machine, forked with SIGHUP blocked so that a signal sent to
// them stays pending where the test can see it, at once and without waiting.
class Restart : public Programs {
protected:
    ~Restart() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // A process named name; with listen, it serves the device file's socket as kvd does.
    pid_t startProcess(const char* name, bool listen) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        const std::string socketPath = kv::devfile::hostSocketPath().string();
        pid_t pid = ::fork();
        if (pid == 0) {
            sigset_t hup;
            sigemptyset(&hup);
            sigaddset(&hup, SIGHUP);
            sigprocmask(SIG_BLOCK, &hup, nullptr);
            ::prctl(PR_SET_NAME, name);
            if (listen) {
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strcpy(addr.sun_path, socketPath.c_str());
                int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
                    _exit(1);
            }
            (void)!::write(ready[1], "r", 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1) << name << " did not start";
        ::close(ready[0]);
        children_.push_back(pid);
        return pid;
    }
    void writePidFile(pid_t pid) { std::ofstream(kv::machine::runDir() / "kvd.pid") << pid << "\n"; }
    // Whether SIGHUP was sent to pid: kill() makes it pending before it returns.
    static bool hangUpPending(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        unsigned long long pending = 0;
        while (std::getline(status, line))
            if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
                pending |= std::stoull(line.substr(7), nullptr, 16);
        return pending & (1ull << (SIGHUP - 1));
    }
    std::vector<pid_t> children_;
};

// The restart goes to the host through the device file, as a request of the host's own; the pid
// file names an unrelated process that got the old host's number, and nobody is signalled.
TEST_F(Restart, RebootAsksTheHostThroughTheDeviceFileAndSignalsNobody) {
    for (uint32_t openStatus : {0u, 50u}) {  // 50: no driver loaded, the open refused; still asked
        SCOPED_TRACE(openStatus);
        kv::test::FakeDeviceHost host(std::nullopt, openStatus);
        ASSERT_TRUE(host.started());
        pid_t reused = startProcess("kvd", false);  // named kvd, its pid in run/kvd.pid
        writePidFile(reused);
        EXPECT_FALSE(ExitWindowsEx(EWX_SHUTDOWN, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(ExitWindowsEx(EWX_LOGOFF, 0));
        EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
        EXPECT_EQ(host.record(), "host 1\n");
        EXPECT_FALSE(hangUpPending(reused));
    }
}

// A listener of another user at the device file is not asked, nor believed.
TEST_F(Restart, AHostOfAnotherUserIsNotAsked) {
    const kv::test::OtherUser other;
    if (!other.uid()) {
        std::printf("skipped: only root can make a listener of another user\n");
        return;
    }
    kv::test::FakeDeviceHost stranger(other.uid());
    ASSERT_TRUE(stranger.started());
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(stranger.record(), "");
}

TEST_F(Restart, NothingIsSignalledWithoutAProcessServingTheDeviceFile) {
    pid_t impostor = startProcess("kvd", false);
    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"no socket, the pid file names a process called kvd", [&] { writePidFile(impostor); }},
        {"a stale socket file that nobody listens on",
         [&] {
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::strcpy(addr.sun_path, kv::devfile::hostSocketPath().c_str());
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             ::close(fd);
         }},
        {"a plain file in the socket's place",
         [&] {
             fs::remove(kv::devfile::hostSocketPath());
             std::ofstream(kv::devfile::hostSocketPath()) << "x";
         }},
    };
    for (const Case& c : cases) {
        c.arrange();
        SetLastError(0);
        EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0)) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.what;
        EXPECT_FALSE(hangUpPending(impostor)) << c.what;
    }
}

}  // namespace
