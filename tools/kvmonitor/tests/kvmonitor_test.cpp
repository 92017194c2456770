// The monitor against the installed system: kvd on a touchsim controller, the control panel's OK,
// and what is played for each touch (through the sound recording file); its tray icon on a
// display of the test's own.
#include <QLabel>
#include <QTest>
#include <csignal>
#include <cstdlib>

#include "common/messages.h"
#include "common/value_names.h"
#include "platform/winmsg/window_messages.h"
#include "tests/support/programs.h"
#include "tests/support/registered_windows.h"
#include "tests/support/seam_guard.h"
#include "tests/support/x_system_tray.h"
#include "tests/support/xvfb_display.h"
#include "tools/kvmonitor/monitor.h"
#include "tools/winapp/tests/icon_pixels.h"
#include "tools/winapp/tests/installed_system.h"
#include "tools/winapp/tests/test_application.h"

// Fontconfig keeps caches for the life of the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace kv::monitor {
namespace {

using kv::test::ChildProcess;
using kv::test::waitFor;

class MonitorTest : public winapp::test::InstalledSystemTest {
protected:
    MonitorTest() : sounds_(root_.path() / "sounds"), soundRecord_("KV_SOUND_RECORD", sounds_.c_str()) {}
    ~MonitorTest() override {
        if (monitor_) {
            monitor_->signal(SIGTERM);
            monitor_->wait();
        }
    }
    // The kvmonitor program, once it has given its window to the driver.
    void startMonitor() {
        monitor_ = std::make_unique<ChildProcess>(kv::test::binDir() / "kvmonitor",
                                                  std::vector<std::string>{}, root_.path() / "kvmonitor.out");
        win32::HWND hwnd = 0;
        ASSERT_TRUE((hwnd = kv::test::waitForWindow(kMonitorClass, kMonitorCaption)) != 0)
            << monitor_->output();
        notifyRecord_ = R"("kind":"request","code":11,"in":")" + handleRecord(hwnd) + '"';
        ASSERT_TRUE(waitForLog(notifyRecord_)) << log();
    }
    std::string heard() const { return kv::test::readFile(sounds_); }

    std::filesystem::path sounds_;
    kv::test::EnvGuard soundRecord_;  // kvd and kvmonitor record what they would play
    std::unique_ptr<ChildProcess> monitor_;
    std::string notifyRecord_;
};

struct SoundCase {
    const char* name;
    bool sound;
    bool longBeep;
    int touchSoundMessages;  // MSG_TOUCH_SOUND posted by the driver for one touch
    const char* heard;       // what kvd and kvmonitor played
};

void PrintTo(const SoundCase& c, std::ostream* os) {
    *os << c.name;
}

class MonitorSound : public MonitorTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(MonitorSound, OkSetsTheSoundAndATouchIsHeardFromTheRightProgram) {
    const SoundCase& c = GetParam();
    ChildProcess& sim = startSystem();
    startMonitor();
    setFlag(reg::kCtrlSound, c.sound);
    setFlag(reg::kCtrlLongBeep, c.longBeep);
    applyThroughControlPanel();
    // OK sent the monitor "settings changed" (synchronously): it read them and gave its window again.
    EXPECT_EQ(logCount(notifyRecord_), 2) << log();

    touch(sim);
    const std::string touchSound = R"("msg":)" + std::to_string(MSG_TOUCH_SOUND) + R"(,"delivered":1)";
    EXPECT_EQ(logCount(touchSound), c.touchSoundMessages) << log();
    // The driver's bell is played before it takes the next byte; the monitor's click follows its
    // message, so wait for what is to be heard (and, when nothing is, the log above already says
    // that nobody was asked to play).
    EXPECT_TRUE(waitFor([&] { return heard() == c.heard; })) << heard();
}

INSTANTIATE_TEST_SUITE_P(Touch, MonitorSound,
                         ::testing::Values(SoundCase{"ClickFromTheMonitor", true, false, 1,
                                                     "button-pressed\n"},
                                           SoundCase{"LongBeepFromTheDriver", true, true, 0, "bell\n"},
                                           SoundCase{"SoundOff", false, false, 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two starts leave one copy: the second says so, ends with status 0 and gives the driver no window,
// so the running copy goes on hearing the touches. Killed outright, it makes way for the next
// start, which registers its own window and hears them.
TEST_F(MonitorTest, ASecondStartHandsOverAndACopyKilledOutrightMakesWayForTheNext) {
    ChildProcess& sim = startSystem();
    setFlag(reg::kCtrlSound, true);
    setFlag(reg::kCtrlLongBeep, false);
    applyThroughControlPanel();
    startMonitor();
    const std::string registration = R"("kind":"request","code":11,)";
    const int registrations = logCount(registration);

    ChildProcess second(kv::test::binDir() / "kvmonitor", {}, root_.path() / "second.out");
    EXPECT_EQ(second.wait(), 0) << second.output();
    // Its one line (Qt may add notes of its own about the environment).
    const std::string said = second.output();
    EXPECT_NE(said.find("kvmonitor: already running on display "), std::string::npos) << said;
    EXPECT_NE(said.find(" (pid " + std::to_string(monitor_->pid()) + ")\n"), std::string::npos) << said;
    EXPECT_EQ(logCount(registration), registrations) << log();
    touch(sim);
    EXPECT_TRUE(waitFor([&] { return heard() == "button-pressed\n"; })) << heard();

    monitor_->signal(SIGKILL);
    EXPECT_EQ(monitor_->wait(), 128 + SIGKILL);
    startMonitor();
    touch(sim);
    EXPECT_TRUE(waitFor([&] { return heard() == "button-pressed\nbutton-pressed\n"; })) << heard() << log();
}

TEST_F(MonitorTest, StatusShowsTheDriverAndControllerAndFollowsSettingsChanged) {
    winapp::test::ensureApplication();
    Monitor monitor(false);
    auto lines = [&] {
        return monitor.statusWindow().findChild<QLabel*>(QStringLiteral("szDriver"))->text() + '|' +
               monitor.statusWindow().findChild<QLabel*>(QStringLiteral("szController"))->text();
    };
    EXPECT_EQ(lines(), QStringLiteral("Driver: not loaded|Controller: not found"));

    startSystem();
    const win32::HWND hwnd = win32::FindWindowA(kMonitorClass, kMonitorCaption);
    ASSERT_NE(hwnd, 0u);
    win32::PostMessageA(hwnd, WM_SETTINGS_CHANGED, 0, 0);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return lines() == QStringLiteral("Driver: loaded|Controller: 3509"); }, 30000))
        << lines().toStdString();
    // The driver that loaded after the monitor started got its window on the message.
    EXPECT_TRUE(waitForLog(R"("kind":"request","code":11,"in":")" + handleRecord(hwnd) + '"')) << log();

    kvd_->signal(SIGTERM);
    kvd_->wait();
    win32::PostMessageA(hwnd, WM_SETTINGS_CHANGED, 0, 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return lines() == QStringLiteral("Driver: not loaded|Controller: not found"); }, 30000))
        << lines().toStdString();
}

// Without any message from the control panel, the status follows the driver host: a restart
// (SIGHUP) shows, and the driver loaded anew is given the monitor's window again.
TEST_F(MonitorTest, StatusFollowsADriverRestartByItself) {
    winapp::test::ensureApplication();
    startSystem();
    Monitor monitor(false);
    auto lines = [&] {
        return monitor.statusWindow().findChild<QLabel*>(QStringLiteral("szDriver"))->text() + '|' +
               monitor.statusWindow().findChild<QLabel*>(QStringLiteral("szController"))->text();
    };
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return lines() == QStringLiteral("Driver: loaded|Controller: 3509"); }, 30000))
        << lines().toStdString();
    const std::string registration = R"("kind":"request","code":11,"in":")";
    const int given = logCount(registration);
    kvd_->signal(SIGTERM);
    kvd_->wait();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return lines() == QStringLiteral("Driver: not loaded|Controller: not found"); }, 30000))
        << lines().toStdString();
    startKvd();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return lines() == QStringLiteral("Driver: loaded|Controller: 3509"); }, 30000))
        << lines().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return logCount(registration) > given; }, 30000)) << log();
}

// Started with the session before the panel that holds the tray, the monitor shows its icon once a
// tray appears: trayer, a tray manager, takes the tray selection and embeds the icon's window, and
// the slot's pixels, read back from the X server, are the Korvalen icon.
TEST_F(MonitorTest, IconDocksInATrayThatAppearsLaterAndShowsOurPicture) {
    winapp::test::ensureApplication();  // to paint the icon expected
    kv::test::XvfbDisplay display;
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    const std::filesystem::path trayer = kv::test::findInPath("trayer");
    ASSERT_FALSE(trayer.empty()) << "trayer is not installed (Debian package trayer)";
    // On X with no session bus, so that Qt's icon is the X tray protocol's window.
    kv::test::ChildExtras onX;
    onX.env = {"QT_QPA_PLATFORM=xcb",
               "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_.path() / "no-session-bus").string()};
    ChildProcess monitor(kv::test::binDir() / "kvmonitor", {}, root_.path() / "kvmonitor.out", onX);
    // Its window for messages comes after its first look for a tray, which found none.
    ASSERT_NE(kv::test::waitForWindow(kMonitorClass, kMonitorCaption), 0u) << monitor.output();

    ChildProcess tray(trayer, {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100"},
                      root_.path() / "trayer.out");
    ASSERT_TRUE(kv::test::waitForSystemTray()) << tray.output();
    EXPECT_TRUE(kv::test::waitForDockedWindow("kvmonitor")) << monitor.output() << tray.output();
    kv::test::Pixels shown;
    EXPECT_TRUE(waitFor([&] {
        shown = kv::test::dockedIconPixels("kvmonitor");
        return winapp::test::trayShowsOurIcon(shown);
    })) << shown.width
        << "x" << shown.height << " pixels, first 0x" << std::hex
        << (shown.empty() ? 0u : shown.argb.front());
    monitor.signal(SIGTERM);
    monitor.wait();
    tray.signal(SIGTERM);
    tray.wait();
}

}  // namespace
}  // namespace kv::monitor
