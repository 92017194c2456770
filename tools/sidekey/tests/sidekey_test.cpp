// The right-click button against the driver as it runs: kvd on a touchsim controller, the real
// window shown and its button pressed with the mouse.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <csignal>

#include "common/messages.h"
#include "platform/winmsg/window_messages.h"
#include "tests/support/kvd_fixture.h"
#include "tools/sidekey/sidekey_window.h"
#include "tools/winapp/tests/test_application.h"

// Fontconfig keeps caches for the life of the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace kv::sidekey {
namespace {

using kv::test::ChildProcess;

const std::string kReady = R"("kind":"ready")";
const std::string kInitSuccess = R"({"kind":"init","result":"Success"})";
// The event procedure's button flags as kvd logs them.
const std::string kRightDown = R"("flags":8,)";
const std::string kLeftDown = R"("flags":2,)";

class SideKeyTest : public kv::test::KvdTest {
protected:
    SideKeyTest() { winapp::test::ensureApplication(); }

    ChildProcess& startSystem() {
        ChildProcess& sim = startTouchsim("3509", 1);
        startKvd();
        EXPECT_TRUE(waitForLog(kInitSuccess)) << log();
        return sim;
    }
    // A touch with a second point, so that the button goes down on either delivery path.
    void touch(ChildProcess& sim) {
        sim.send("down 300 300");
        sim.send("move 310 310");
        sim.send("up");
    }
    bool waitForLogCount(const std::string& text, int count) {
        return QTest::qWaitFor([&] { return logCount(text) >= count; }, 30000);
    }
    std::unique_ptr<SideKeyWindow> showWindow() {
        auto w = std::make_unique<SideKeyWindow>();
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }
    std::string windowMessage(win32::HWND hwnd, uint32_t msg) {
        return R"("kind":"message","hwnd":)" + std::to_string(hwnd) + R"(,"msg":)" + std::to_string(msg) +
               R"(,"delivered":1)";
    }
};

TEST_F(SideKeyTest, ButtonArmsOneRightClickAndTheTouchThatUsesItMakesItIdle) {
    ChildProcess& sim = startSystem();
    auto w = showWindow();
    EXPECT_FALSE(w->armed());
    EXPECT_TRUE(waitForLog(R"("kind":"request","code":8,"in":")")) << log();

    QTest::mouseClick(w->button(), Qt::LeftButton);
    EXPECT_TRUE(w->armed());
    EXPECT_TRUE(w->button()->isChecked());
    EXPECT_TRUE(waitForLog(R"("kind":"request","code":5,)")) << log();

    touch(sim);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->armed(); }, 30000)) << log();
    EXPECT_FALSE(w->button()->isChecked());
    // kvd logs the message once it is posted: the window may have it first.
    ASSERT_TRUE(waitForLogCount(windowMessage(w->hwnd(), MSG_RIGHT_CLICK_DONE), 1)) << log();
    EXPECT_EQ(logCount(kRightDown), 1) << log();

    // The click was one-shot: the next touch is a left click and leaves the button idle.
    touch(sim);
    ASSERT_TRUE(waitForLogCount(kLeftDown, 1)) << log();
    ASSERT_TRUE(waitForLogCount(R"("flags":4,)", 1)) << log();
    EXPECT_EQ(logCount(kRightDown), 1) << log();
    EXPECT_EQ(logCount(windowMessage(w->hwnd(), MSG_RIGHT_CLICK_DONE)), 1) << log();
    EXPECT_FALSE(w->armed());
}

// The driver host restarted (SIGHUP, as the control panel's "System must reboot!" does): the old
// driver's one-shot right click is gone, so the button is idle again, and the new driver is
// given the window at once.
TEST_F(SideKeyTest, DriverRestartShowsTheButtonIdleAndGivesTheWindowAgain) {
    startSystem();
    auto w = showWindow();
    QTest::mouseClick(w->button(), Qt::LeftButton);
    ASSERT_TRUE(w->armed());
    const int registrations = logCount(R"("kind":"request","code":8,)");
    kvd_->signal(SIGHUP);
    // Waited for without the window's events: it reads nothing until the driver is back, as when
    // a restart falls between two of its reads, and never sees "Vxd Init" at "Fail".
    ASSERT_TRUE(waitForLog(kInitSuccess, 2)) << log();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->armed(); }, 30000));
    EXPECT_FALSE(w->button()->isChecked());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return logCount(R"("kind":"request","code":8,)") > registrations; }, 30000))
        << log();
}

TEST_F(SideKeyTest, DriverLoadedAfterTheButtonStartedStillGetsItsWindow) {
    // No driver yet: pressing the button arms nothing, and the button says so.
    auto w = showWindow();
    QTest::mouseClick(w->button(), Qt::LeftButton);
    EXPECT_FALSE(w->armed());
    EXPECT_FALSE(w->button()->isChecked());

    ChildProcess& sim = startSystem();
    QTest::mouseClick(w->button(), Qt::LeftButton);
    EXPECT_TRUE(w->armed());
    touch(sim);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->armed(); }, 30000)) << log();
    ASSERT_TRUE(waitForLogCount(windowMessage(w->hwnd(), MSG_RIGHT_CLICK_DONE), 1)) << log();
}

TEST_F(SideKeyTest, StopMessageEndsItAndTheDriverForgetsItsWindow) {
    startSystem();
    auto w = showWindow();
    const win32::HWND hwnd = w->hwnd();
    EXPECT_EQ(win32::FindWindowA(kSideKeyClass, kSideKeyCaption), hwnd);
    bool stopped = false;
    QObject::connect(w.get(), &SideKeyWindow::stopRequested, [&] { stopped = true; });
    ASSERT_TRUE(win32::PostMessageA(hwnd, WM_SIDEKEY_STOP, 0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, 30000));
    w.reset();
    EXPECT_EQ(win32::FindWindowA(kSideKeyClass, kSideKeyCaption), 0u);
    EXPECT_TRUE(waitForLog(R"("kind":"request","code":8,"in":"00000000")")) << log();
}

}  // namespace
}  // namespace kv::sidekey
