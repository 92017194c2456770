// The right-click button on a real X display: clicked with the mouse it arms the right click
// without taking the focus from the window below, and the next touch through kvd's X pointer
// presses the right button there.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "platform/testsupport/kvd_fixture.h"
#include "platform/testsupport/programs.h"
#include "platform/testsupport/seam_guard.h"
#include "platform/testsupport/x_screen_window.h"
#include "platform/testsupport/x_top_level_windows.h"
#include "platform/testsupport/xvfb_display.h"

namespace kv::sidekey {
namespace {

using kv::test::ChildProcess;

class SideKeyOnX : public kv::test::KvdTest {};

TEST_F(SideKeyOnX, MouseClickArmsWithoutTakingTheFocusAndTheTouchRightClicksBelow) {
    kv::test::XvfbDisplay display(1024, 768);
    if (!display.running()) GTEST_SKIP() << display.why();
    display.exportEnvironment();

    ChildProcess& sim = startTouchsim("3509", 1);
    startKvd({"--pointer", "x11"});
    ASSERT_TRUE(waitForLog(R"({"kind":"init","result":"Success"})")) << log();

    kv::test::XScreenWindow desk(display.name(), kv::test::XScreenWindow::Focus::Take);
    ASSERT_TRUE(desk.ok());
    ASSERT_TRUE(desk.hasFocus());

    // The program as installed, on the display (whatever platform the test runner chose).
    std::optional<kv::test::EnvGuard> onTheDisplay(std::in_place, "QT_QPA_PLATFORM", "xcb");
    ChildProcess sideKey(kv::test::binDir() / "sidekey", {}, root_.path() / "sidekey.out");
    onTheDisplay.reset();
    ASSERT_TRUE(kv::test::waitForViewableWindow("Right Click Button")) << sideKey.output();
    ASSERT_TRUE(waitForLog(R"("kind":"request","code":8,)")) << log();

    const kv::test::WindowArea area = kv::test::viewableWindowArea("Right Click Button");
    // The pointer resting on the button shows its tip, though the window is never the active one.
    const int windows = kv::test::viewableWindowCount();
    std::string out;
    ASSERT_EQ(kv::test::runProgram("/usr/bin/xdotool",
                                   {"mousemove", std::to_string(area.x + area.width / 2),
                                    std::to_string(area.y + area.height / 2)},
                                   out),
              0)
        << out;
    EXPECT_TRUE(kv::test::waitFor([&] { return kv::test::viewableWindowCount() > windows; }))
        << "no tool tip";
    desk.leftClickAt(area.x + area.width / 2, area.y + area.height / 2);
    ASSERT_TRUE(waitForLog(R"("kind":"request","code":5,)")) << log() << sideKey.output();
    EXPECT_TRUE(desk.hasFocus());

    // A touch on the right half of the screen, away from the button: a right click on the desk.
    sim.send("down 800 500");
    sim.send("move 800 500");
    sim.send("up");
    EXPECT_EQ(desk.nextPress().button, 3) << log();
    EXPECT_TRUE(waitForLog(R"("kind":"message","hwnd":)")) << log();
    EXPECT_TRUE(desk.hasFocus());

    sideKey.signal(SIGTERM);
    sideKey.wait();
}

}  // namespace
}  // namespace kv::sidekey
