// Where the panel's windows appear under a window manager that frames them (openbox on an Xvfb of
// the test's own): centred on the screen by the whole frame, title bar included, as read back
// from the X server. The X platform is chosen when the QApplication starts, so the windows are
// shown in a run of this program of its own (WindowsOnX.*, started by WindowPlace.*).
#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "panel/app/run_panel.h"
#include "panel/app/tests/panel_fixture.h"
#include "panel/detect/advdetform.h"
#include "platform/testsupport/child_process.h"
#include "platform/testsupport/seam_guard.h"
#include "platform/testsupport/temp_root.h"
#include "platform/testsupport/x_window_manager.h"
#include "platform/testsupport/xvfb_display.h"

namespace kv::panel::test {
namespace {

using kv::test::FramedWindow;
using kv::test::WindowArea;

constexpr const char* kChildMark = "KV_WINDOW_PLACE_RUN";
// The screen as the fixture gives it to the panel (win32::GetSystemMetrics), and the display's.
constexpr int kScreenWidth = 800, kScreenHeight = 600;

bool centred(const WindowArea& a) {
    return std::abs(2 * a.x + a.width - kScreenWidth) <= 2 &&
           std::abs(2 * a.y + a.height - kScreenHeight) <= 2;
}
std::string describe(const WindowArea& a) {
    return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
           std::to_string(a.y);
}

TEST(WindowPlace, CentredByTheirFramesUnderAWindowManager) {
    kv::test::XvfbDisplay display(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    kv::test::TempMachineRoot files;
    kv::test::XWindowManager wm(files.path() / "wm");
    ASSERT_TRUE(wm.running()) << wm.why();
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::string output;
    int status = -1;
    {
        const kv::test::EnvGuard mark(kChildMark, "1");
        const kv::test::EnvGuard onX("QT_QPA_PLATFORM", "xcb");
        status = kv::test::runProgram(self, {"--gtest_filter=WindowsOnX.*"}, output);
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

// --- inside the run on the X display ------------------------------------------------------------

class WindowsOnX : public PanelTest {
protected:
    void SetUp() override {
        if (!std::getenv(kChildMark))
            GTEST_SKIP() << "run by WindowPlace.CentredByTheirFramesUnderAWindowManager";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        usePanelLook(*qApp);
        installDefaults();
        openMainForm();
    }
    // The window with this title once the window manager has framed it and the frame is centred
    // (the window moves itself when it learns its frame, so its events run meanwhile); the last
    // place seen otherwise.
    static FramedWindow centredFrame(const std::string& title) {
        FramedWindow seen;
        (void)QTest::qWaitFor(
            [&] {
                seen = kv::test::waitForWindowFrame(title, {}, std::chrono::milliseconds(0));
                return seen.frame.x != -1 && centred(seen.frame);
            },
            30000);
        return seen;
    }
    static void expectCentredByItsFrame(const std::string& title) {
        const FramedWindow shown = centredFrame(title);
        EXPECT_TRUE(centred(shown.frame))
            << title << ": frame " << describe(shown.frame) << ", client " << describe(shown.client);
        // The window manager did frame it: a title bar above the client.
        EXPECT_GT(shown.frame.height, shown.client.height + 10) << title << ": " << describe(shown.frame);
    }
};

TEST_F(WindowsOnX, MainWindow) {
    form().show();
    expectCentredByItsFrame("Korvalen Control Panel");
}

TEST_F(WindowsOnX, AdvancedDetectionWarning) {
    form().show();
    kv::detect::TAdvDetForm warning(&form(),
                                    {form().cbUserDefine, form().IRQ, form().PORT, form().ComboBox1});
    warning.show();
    expectCentredByItsFrame("Advance Detect");
}

}  // namespace
}  // namespace kv::panel::test
