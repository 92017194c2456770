/*
 * Provides steps for tests of an installed system. They start the simulated controller and kvd,
 * write flags straight into the store, and run the control panel to apply them. They also make one
 * touch and spell a window handle as the driver log does.
 */
#include "tools/winapp/tests/installed_system.h"

#include <cstdio>
#include <cstdlib>  // setenv

#include "common/messages.h"
#include "common/value_names.h"
#include "platform/registry/registry_store.h"
#include "platform/winmsg/window_messages.h"

namespace kv::winapp::test {

using kv::test::ChildProcess;
using kv::test::waitFor;

InstalledSystemTest::InstalledSystemTest() {
    // The programs this test starts draw offscreen, whatever the runner's display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kv::test::installAsRunScriptDoes();
}

ChildProcess& InstalledSystemTest::startSystem() {
    startSession();
    // The driver's initialisation success in the log marks the system as up.
    EXPECT_TRUE(waitForLog(kv::test::kInitSuccess)) << log();
    return *sims_.front();
}

void InstalledSystemTest::setFlag(const std::string& name, bool on) {
    registry::RegistryStore::openDefault().set(registry::Hive::LocalMachine, reg::kKorvalenKey, name,
                                               registry::dwordValue(on ? 1 : 0));
}

void InstalledSystemTest::applyThroughControlPanel() {
    // The run counter gives each tapdesk its own output file: tapdesk1.out, tapdesk2.out.
    static int runs = 0;
    ChildProcess tapdesk(kv::test::binDir() / "tapdesk", {},
                         root_.path() / ("tapdesk" + std::to_string(++runs) + ".out"));
    win32::HWND main = 0;
    // The main form's window is polled for until it exists, because a message posted earlier would
    // have no window to go to.
    ASSERT_TRUE(waitFor([&] { return (main = win32::FindWindowA(kMainFormClass, kMainFormCaption)) != 0; }))
        << tapdesk.output();
    ASSERT_TRUE(win32::PostMessageA(main, WM_APPLY_SETTINGS, 0, 0));
    ASSERT_EQ(tapdesk.wait(), 0) << tapdesk.output();
    controlPanelOutput_ = tapdesk.output();
}

void InstalledSystemTest::touch(ChildProcess& sim) {
    const std::string released = R"("flags":4,)";
    const std::string rightReleased = R"("flags":16,)";
    // Both kinds of release are counted before the touch, so a release left by an earlier touch
    // does not end the wait.
    const int before = logCount(released) + logCount(rightReleased);
    sim.send("down 300 300");
    sim.send("move 310 310");
    sim.send("up");
    EXPECT_TRUE(waitFor([&] { return logCount(released) + logCount(rightReleased) > before; })) << log();
}

std::string InstalledSystemTest::handleRecord(uint32_t hwnd) {
    char text[9];
    // Lowest byte first, as windowRecord sends it: 0x00012345 gives "45230100", and nine chars
    // hold eight digits plus the terminator.
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", hwnd & 0xFF, hwnd >> 8 & 0xFF, hwnd >> 16 & 0xFF,
                  hwnd >> 24 & 0xFF);
    return text;
}

}  // namespace kv::winapp::test
