// sidekey and kvmonitor on a desktop: their windows carry the Korvalen icon (read back from the X
// server), and left alone they use no processor time, run as root and as another user. Root reads
// the settings store in a way that changes its files' attributes (SQLite gives its log file back
// to the store's owner), which a file watch sees.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/programs.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"
#include "tests/support/unprivileged_user.h"
#include "tests/support/waiting.h"
#include "tests/support/x_top_level_windows.h"
#include "tests/support/x_window_pixels.h"
#include "tests/support/xvfb_display.h"
#include "tools/winapp/tests/icon_pixels.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOtherUserMark = "KV_IDLE_AS_OTHER_USER";

struct Program {
    const char* name;
    std::vector<std::string> args;
    const char* title;  // its window's
};
const Program kPrograms[] = {{"sidekey", {}, "Right Click Button"},
                             {"kvmonitor", {"--window"}, "Korvalen Monitor"}};

// Processor time the process has used so far (user and system, all threads), in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return -1;
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// On a display and a machine root of their own, each program shows its window and then, waiting
// for nothing, stays idle: its processor time over a few seconds (a resource check, not a timing:
// a loop that re-reads the store uses half a core and more, an idle program next to nothing).
void expectIdle() {
    TempMachineRoot root;
    ASSERT_EQ(runProgram("kvreg", {"install"}).exitCode, 0);
    XvfbDisplay display(800, 600);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    const long hz = sysconf(_SC_CLK_TCK);
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        std::optional<EnvGuard> onTheDisplay(std::in_place, "QT_QPA_PLATFORM", "xcb");
        ChildProcess child(binDir() / p.name, p.args, root.path() / (std::string(p.name) + ".out"));
        onTheDisplay.reset();
        ASSERT_TRUE(waitForViewableWindow(p.title)) << child.output();
        // Its first reads of the store and of the display are over once the window is up.
        const long before = cpuTicks(child.pid());
        const auto period = std::chrono::seconds(4);
        std::this_thread::sleep_for(period);
        const long used = cpuTicks(child.pid()) - before;
        // 3 % of a core at the most: idle takes about 0.2 %, the loop of re-reads 5 % and more even
        // on a machine busy with other work (50-70 % on an idle one).
        EXPECT_LE(used, hz * period.count() * 3 / 100) << used << " ticks of " << hz << " a second\n"
                                                       << child.output();
        child.signal(SIGTERM);
        child.wait();
    }
}

TEST(WindowProgramDesktop, WindowIconIsOurs) {
    TempMachineRoot root;
    ASSERT_EQ(runProgram("kvreg", {"install"}).exitCode, 0);
    XvfbDisplay display(800, 600);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        std::optional<EnvGuard> onTheDisplay(std::in_place, "QT_QPA_PLATFORM", "xcb");
        ChildProcess child(binDir() / p.name, p.args, root.path() / (std::string(p.name) + ".out"));
        onTheDisplay.reset();
        ASSERT_TRUE(waitForViewableWindow(p.title)) << child.output();
        std::vector<Pixels> icons;
        EXPECT_TRUE(waitFor([&] {
            icons = windowIcons(p.title);
            return winapp::test::hasOurWindowIcon(icons);
        })) << icons.size()
            << " icons";
        child.signal(SIGTERM);
        child.wait();
    }
}

TEST(WindowProgramDesktop, IdleAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "not run as root";
    expectIdle();
}

// As another user, in a run of this program of its own that leaves root first (as root; a
// program run as that user already is runs it here).
TEST(WindowProgramDesktop, IdleAsAnotherUser) {
    if (std::getenv(kOtherUserMark)) {
        const std::string why = leaveRoot();
        ASSERT_EQ(why, "");
        expectIdle();
        return;
    }
    if (geteuid() != 0) {
        expectIdle();
        return;
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::string output;
    int status = -1;
    {
        const EnvGuard mark(kOtherUserMark, "1");
        status = runProgram(self, {"--gtest_filter=WindowProgramDesktop.IdleAsAnotherUser"}, output);
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace kv::test
