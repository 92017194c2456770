// sidekey and kvmonitor before their window: without a display one line and status 1 (not Qt's
// abort), as tapdesk and kvdetect; a user without a machine root is left alone (status 0, nothing said,
// nothing made); closing the window ends the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"
#include "tests/support/x_top_level_windows.h"
#include "tests/support/xvfb_display.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

struct Program {
    const char* name;
    std::vector<std::string> args;
    const char* title;  // its window's
};
const Program kPrograms[] = {{"sidekey", {}, "Right Click Button"},
                             {"kvmonitor", {"--window"}, "Korvalen Monitor"}};

// The window programs and the control panel, without a display or with one that does not answer:
// one line, status 1. kvdetect draws its window off screen when no display is named at all, so
// only a display named and dead is its failure.
TEST(WindowProgramStart, NoDisplayIsOneLineAndStatusOne) {
    TempMachineRoot root;
    ASSERT_EQ(runProgram("kvreg", {"install"}).exitCode, 0);
    const char* const unset = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    const char* const dead =
        "cannot open the display :4711: no X server answered there, or it refused the connection";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* display;  // nullptr: unset
        const char* says;
    } cases[] = {{"sidekey", {}, nullptr, unset},
                 {"sidekey", {}, "", unset},
                 {"sidekey", {}, ":4711", dead},
                 {"kvmonitor", {"--window"}, nullptr, unset},
                 {"kvmonitor", {"--window"}, ":4711", dead},
                 {"tapdesk", {}, nullptr, unset},
                 {"tapdesk", {}, "", unset},
                 {"tapdesk", {}, ":4711", dead},
                 {"kvdetect", {}, ":4711", dead}};
    EnvGuard noPlatform("QT_QPA_PLATFORM", nullptr);
    EnvGuard noWayland("WAYLAND_DISPLAY", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " with DISPLAY " + (c.display ? c.display : "unset"));
        EnvGuard display("DISPLAY", c.display);
        const auto r = runProgram(c.program, c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string(c.program) + ": " + c.says + "\n");
    }
}

TEST(WindowProgramStart, UserWithoutARootIsLeftAlone) {
    TempMachineRoot dir;
    const fs::path root = dir.path() / "none";
    EnvGuard rootVar("KORVALEN_ROOT", root.c_str());
    EnvGuard platform("QT_QPA_PLATFORM", "offscreen");
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const auto r = runProgram(p.name, p.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_FALSE(fs::exists(root));
    }
}

// A display that answers but has no such screen: Qt would abort there too.
TEST(WindowProgramStart, NoSuchScreenIsOneLineAndStatusOne) {
    TempMachineRoot root;
    ASSERT_EQ(runProgram("kvreg", {"install"}).exitCode, 0);
    XvfbDisplay display(800, 600);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();  // its authority file
    const std::string name = display.name() + ".5";
    EnvGuard noPlatform("QT_QPA_PLATFORM", nullptr);
    EnvGuard noWayland("WAYLAND_DISPLAY", nullptr);
    EnvGuard onScreen5("DISPLAY", name.c_str());
    for (const char* program : {"tapdesk", "sidekey"}) {
        SCOPED_TRACE(program);
        const auto r = runProgram(program, {});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string(program) + ": cannot open the display " + name +
                             ": the X server has no such screen\n");
    }
}

// Closed by its title bar (as a window manager asks), the window's program ends.
TEST(WindowProgramStart, ClosingTheWindowEndsTheProgram) {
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
        ASSERT_TRUE(closeViewableWindow(p.title));
        EXPECT_EQ(child.wait(), 0) << child.output();
    }
}

}  // namespace
}  // namespace kv::test
