// sidekey and kvmonitor before their window: without a display one line and status 1 (not Qt's
// abort); a user without a machine root is left alone (status 0, nothing said, nothing made);
// closing the window ends the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/testsupport/child_process.h"
#include "platform/testsupport/seam_guard.h"
#include "platform/testsupport/temp_root.h"
#include "platform/testsupport/x_top_level_windows.h"
#include "platform/testsupport/xvfb_display.h"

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

TEST(WindowProgramStart, NoDisplayIsOneLineAndStatusOne) {
    TempMachineRoot root;
    ASSERT_EQ(runProgram("kvreg", {"install"}).exitCode, 0);
    struct Display {
        const char* display;  // nullptr: unset
        const char* says;
    } displays[] = {{nullptr, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
                    {":4711", "cannot open the display :4711"}};
    EnvGuard noPlatform("QT_QPA_PLATFORM", nullptr);
    EnvGuard noWayland("WAYLAND_DISPLAY", nullptr);
    for (const Display& d : displays) {
        EnvGuard display("DISPLAY", d.display);
        for (const Program& p : kPrograms) {
            SCOPED_TRACE(p.name);
            const auto r = runProgram(p.name, p.args);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, std::string(p.name) + ": " + d.says + "\n");
        }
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
