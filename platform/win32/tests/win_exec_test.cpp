// Program starts and the emulated PC's restart, with scripts playing the programs.
#include "platform/machine/machine_root.h"
#include "platform/testsupport/temp_root.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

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
        fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return p;
    }
    // The file's contents once it has appeared; "" when it does not within the generous limit.
    static std::string waitForFile(const fs::path& p) {
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(p);
            std::string line;
            if (in && std::getline(in, line)) return line;
            std::this_thread::sleep_for(20ms);
        }
        return "";
    }
    kv::test::TempMachineRoot root;
};

TEST_F(Programs, WinExecStartsTheMappedFileWithoutAShell) {
    fs::path marker = root.path() / "ran";
    script("Program Files/Korvalen/SideKey.exe", "echo \"$1|$2\" > '" + marker.string() + "'");
    // An unquoted path with blanks, then arguments; a ";" stays an argument, no shell reads it.
    EXPECT_GT(WinExec("C:\\Program Files\\Korvalen\\SideKey.exe /min;touch", SW_SHOWNORMAL), 31u);
    EXPECT_EQ(waitForFile(marker), "/min;touch|");
    fs::remove(marker);
    EXPECT_GT(WinExec("\"c:\\program files\\korvalen\\sidekey.exe\" a b", SW_SHOWNORMAL), 31u);
    EXPECT_EQ(waitForFile(marker), "a|b");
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

class Restart : public Programs {
protected:
    // Starts a script named kvd that writes "hup" to a file on SIGHUP, as the driver host reloads.
    pid_t startFakeHost(const std::string& name = "kvd") {
        hupFile = root.path() / "hup";
        fs::path p = script(name, "trap 'echo hup > \"" + hupFile.string() +
                                      "\"; exit 0' HUP\necho up > \"" + (root.path() / "up").string() +
                                      "\"\nwhile :; do sleep 0.05; done");
        std::string path = p.string();
        char* argv[] = {path.data(), nullptr};
        pid_t pid = 0;
        posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
        EXPECT_EQ(waitForFile(root.path() / "up"), "up");  // its trap is set
        return pid;
    }
    void writePidFile(pid_t pid) { std::ofstream(kv::machine::runDir() / "kvd.pid") << pid << "\n"; }
    static void stop(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    fs::path hupFile;
};

TEST_F(Restart, RebootSignalsTheDriverHostOfThePidFile) {
    pid_t host = startFakeHost();
    writePidFile(host);
    EXPECT_FALSE(ExitWindowsEx(EWX_SHUTDOWN, 0));
    EXPECT_FALSE(ExitWindowsEx(EWX_LOGOFF, 0));
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(waitForFile(hupFile), "hup");
    stop(host);
}

TEST_F(Restart, StaleOrForeignPidIsNotSignalled) {
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0)) << "no pid file";
    pid_t other = startFakeHost("notkvd");
    writePidFile(other);
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(hupFile));
    stop(other);
    writePidFile(other);  // gone now
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    std::ofstream(kv::machine::runDir() / "kvd.pid") << "garbage\n";
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
}

}  // namespace
