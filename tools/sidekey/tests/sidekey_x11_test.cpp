// The right-click button on a real X display: clicked with the mouse it arms the right click
// without taking the focus from the window below, and the next touch through kvd's X pointer
// presses the right button there.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "common/messages.h"
#include "platform/winmsg/window_messages.h"
#include "tests/support/kvd_fixture.h"
#include "tests/support/programs.h"
#include "tests/support/seam_guard.h"
#include "tests/support/x_screen_window.h"
#include "tests/support/x_top_level_windows.h"
#include "tests/support/xvfb_display.h"

namespace kv::sidekey {
namespace {

using kv::test::ChildProcess;

class SideKeyOnX : public kv::test::KvdTest {
protected:
    // The program as installed, on the display (whatever platform the test runner chose).
    std::unique_ptr<ChildProcess> startSideKey(const std::string& name) {
        kv::test::EnvGuard onTheDisplay("QT_QPA_PLATFORM", "xcb");
        return std::make_unique<ChildProcess>(kv::test::binDir() / "sidekey", std::vector<std::string>{},
                                              root_.path() / (name + ".out"));
    }
    std::string delivered(win32::HWND hwnd) {
        return R"("kind":"message","hwnd":)" + std::to_string(hwnd) + R"(,"msg":)" +
               std::to_string(MSG_RIGHT_CLICK_DONE) + R"(,"delivered":1)";
    }
    // Clicks the button with the mouse, touches the right half of the screen and waits for the
    // press it makes on the desk.
    int armAndTouch(kv::test::XScreenWindow& desk, ChildProcess& sim) {
        const int arms = logCount(R"("kind":"request","code":5,)");
        const kv::test::WindowArea area = kv::test::viewableWindowArea("Right Click Button");
        desk.leftClickAt(area.x + area.width / 2, area.y + area.height / 2);
        if (!waitForLog(R"("kind":"request","code":5,)", arms + 1)) return 0;
        sim.send("down 800 500");
        sim.send("move 800 500");
        sim.send("up");
        return desk.nextPress().button;
    }
};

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

// Two starts leave one copy: the second says so, ends with status 0 and gives the driver no window,
// so the one armed copy is the one that hears 1469. A copy killed outright makes way for the next
// start, which registers its own window and works.
TEST_F(SideKeyOnX, ASecondStartHandsOverAndACopyKilledOutrightMakesWayForTheNext) {
    kv::test::XvfbDisplay display(1024, 768);
    if (!display.running()) GTEST_SKIP() << display.why();
    display.exportEnvironment();
    ChildProcess& sim = startTouchsim("3509", 1);
    startKvd({"--pointer", "x11"});
    ASSERT_TRUE(waitForLog(R"({"kind":"init","result":"Success"})")) << log();
    kv::test::XScreenWindow desk(display.name(), kv::test::XScreenWindow::Focus::Take);
    ASSERT_TRUE(desk.ok());

    auto first = startSideKey("first");
    ASSERT_TRUE(kv::test::waitForViewableWindow("Right Click Button")) << first->output();
    const win32::HWND firstHwnd = win32::FindWindowA(kSideKeyClass, kSideKeyCaption);
    ASSERT_NE(firstHwnd, 0u);
    const std::string registration = R"("kind":"request","code":8,)";
    ASSERT_TRUE(waitForLog(registration)) << log();
    const int registrations = logCount(registration);

    auto second = startSideKey("second");
    EXPECT_EQ(second->wait(), 0) << second->output();
    EXPECT_NE(second->output().find("sidekey: already running on display " + display.name() + " (pid " +
                                    std::to_string(first->pid()) + ")\n"),
              std::string::npos)
        << second->output();
    EXPECT_EQ(win32::FindWindowA(kSideKeyClass, kSideKeyCaption), firstHwnd);

    EXPECT_EQ(armAndTouch(desk, sim), 3) << log() << first->output();
    EXPECT_TRUE(waitForLog(delivered(firstHwnd))) << log();
    // The one copy's click was used: the next touch is a left click again.
    sim.send("down 800 500");
    sim.send("move 800 500");
    sim.send("up");
    EXPECT_EQ(desk.nextPress().button, 1) << log();
    EXPECT_EQ(logCount(registration), registrations + 1)
        << "the second start gave no window; the arming gave it again\n"
        << log();

    first->signal(SIGKILL);
    EXPECT_EQ(first->wait(), 128 + SIGKILL);
    auto next = startSideKey("next");
    win32::HWND nextHwnd = 0;
    ASSERT_TRUE(kv::test::waitFor([&] {
        nextHwnd = win32::FindWindowA(kSideKeyClass, kSideKeyCaption);
        return nextHwnd != 0 && nextHwnd != firstHwnd;
    })) << next->output();
    ASSERT_TRUE(kv::test::waitForViewableWindow("Right Click Button")) << next->output();
    EXPECT_EQ(armAndTouch(desk, sim), 3) << log() << next->output();
    EXPECT_TRUE(waitForLog(delivered(nextHwnd))) << log();
    EXPECT_TRUE(next->running()) << next->output();
    next->signal(SIGTERM);
    next->wait();
}

// Copies on two displays of one root both run; the window registered last is the driver's. The copy
// that ends first leaves it standing; the last one to end takes the window back.
TEST_F(SideKeyOnX, OnlyTheLastCopyToEndTakesTheWindowBack) {
    kv::test::XvfbDisplay display(1024, 768);
    if (!display.running()) GTEST_SKIP() << display.why();
    display.exportEnvironment();
    startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(R"({"kind":"init","result":"Success"})")) << log();
    const std::string withdrawn = R"("kind":"request","code":8,"in":"00000000")";

    std::unique_ptr<ChildProcess> offscreen;
    {
        kv::test::EnvGuard elsewhere("QT_QPA_PLATFORM", "offscreen");
        offscreen = std::make_unique<ChildProcess>(kv::test::binDir() / "sidekey", std::vector<std::string>{},
                                                   root_.path() / "offscreen.out");
    }
    win32::HWND first = 0, last = 0;
    ASSERT_TRUE(kv::test::waitFor([&] {
        return (first = win32::FindWindowA(kSideKeyClass, kSideKeyCaption));
    })) << offscreen->output();
    ASSERT_TRUE(waitForLog(R"("kind":"request","code":8,)")) << log();
    auto onX = startSideKey("on-x");
    ASSERT_TRUE(kv::test::waitFor([&] {
        last = win32::FindWindowA(kSideKeyClass, kSideKeyCaption);
        return last && last != first;
    })) << onX->output();
    ASSERT_TRUE(waitForLog(R"("kind":"request","code":8,)", 2)) << log();

    ASSERT_TRUE(win32::PostMessageA(first, WM_SIDEKEY_STOP, 0, 0));
    EXPECT_EQ(offscreen->wait(), 0) << offscreen->output();
    EXPECT_EQ(logCount(withdrawn), 0) << log();
    ASSERT_TRUE(win32::PostMessageA(last, WM_SIDEKEY_STOP, 0, 0));
    EXPECT_EQ(onX->wait(), 0) << onX->output();
    EXPECT_TRUE(waitForLog(withdrawn)) << log();
}

}  // namespace
}  // namespace kv::sidekey
