// The control panel's OK starts the installed sidekey (InstallDir\SideKey.exe) when Right Click
// Button is checked and ends it when the box is unchecked.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "common/messages.h"
#include "common/value_names.h"
#include "platform/machine/machine_root.h"
#include "platform/winmsg/window_files.h"
#include "platform/winmsg/window_messages.h"
#include "tests/support/programs.h"
#include "tests/support/registered_windows.h"
#include "tools/winapp/tests/installed_system.h"

namespace kv::sidekey {
namespace {

using kv::test::waitFor;

class SideKeyApplyTest : public winapp::test::InstalledSystemTest {
protected:
    ~SideKeyApplyTest() override {
        // A sidekey that a failed case left running: the one this test's OK started.
        if (win32::HWND w = win32::FindWindowA(kSideKeyClass, kSideKeyCaption))
            if (auto entry = win32::files::readEntry(w)) ::kill(entry->pid, SIGTERM);
    }
};

TEST_F(SideKeyApplyTest, OkStartsTheInstalledProgramWithTheBoxCheckedAndEndsItUnchecked) {
    const auto link = machine::rootPath() / "Program Files" / "Korvalen" / "SideKey.exe";
    ASSERT_TRUE(std::filesystem::equivalent(link, kv::test::binDir() / "sidekey") ||
                std::filesystem::file_size(link) ==
                    std::filesystem::file_size(kv::test::binDir() / "sidekey"));

    startSystem();
    setFlag(reg::kCtrlRightPanel, true);
    applyThroughControlPanel();
    win32::HWND hwnd = 0;
    ASSERT_TRUE((hwnd = kv::test::waitForWindow(kSideKeyClass, kSideKeyCaption)) != 0)
        << controlPanelOutput();
    // It gave its window to the driver, which posts the used right click there.
    EXPECT_TRUE(waitForLog(R"("kind":"request","code":8,"in":")" + handleRecord(hwnd) + '"')) << log();

    setFlag(reg::kCtrlRightPanel, false);
    applyThroughControlPanel();
    EXPECT_TRUE(waitFor([&] { return win32::FindWindowA(kSideKeyClass, kSideKeyCaption) == 0; }));
    EXPECT_TRUE(waitForLog(R"("kind":"request","code":8,"in":"00000000")")) << log();
}

}  // namespace
}  // namespace kv::sidekey
