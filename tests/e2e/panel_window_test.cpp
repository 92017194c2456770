// tapdesk as built, on a virtual X display of the test's own: the window manager's view of its
// main window (its icon, its place on the screen), and the exit status after "Korvalen not
// installed correctly!".
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/kvd_fixture.h"
#include "tests/support/seam_guard.h"
#include "tests/support/x_top_level_windows.h"
#include "tests/support/x_window_manager.h"
#include "tests/support/xvfb_display.h"

namespace kv::test {
namespace {

class PanelOnX : public KvdTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(display_.running()) << display_.why();
        display_.exportEnvironment();
    }
    std::unique_ptr<ChildProcess> startTapdesk(const std::string& name) {
        std::optional<EnvGuard> onTheDisplay(std::in_place, "QT_QPA_PLATFORM", "xcb");
        return std::make_unique<ChildProcess>(binDir() / "tapdesk", std::vector<std::string>{},
                                              root_.path() / (name + ".out"));
    }
    static std::string xprop(const std::vector<std::string>& args) {
        std::string out;
        runProgram("/usr/bin/xprop", args, out);
        return out;
    }
    XvfbDisplay display_{1024, 768};
};

// The desktop shows the panel's icon in its task bar and title: _NET_WM_ICON holds a picture.
TEST_F(PanelOnX, MainWindowHasAnIcon) {
    installAsRunScriptDoes();
    ASSERT_TRUE(startSession());
    auto tapdesk = startTapdesk("tapdesk");
    ASSERT_TRUE(waitForViewableWindow("Korvalen Control Panel")) << tapdesk->output();
    const std::string icon = xprop({"-name", "Korvalen Control Panel", "_NET_WM_ICON"});
    EXPECT_NE(icon.find("Icon (64 x 64)"), std::string::npos) << icon;
    tapdesk->signal(SIGTERM);
    tapdesk->wait();
}

// Centred on the 1024x768 screen within a pixel: the centre of the area is the screen's.
bool centred(const WindowArea& a) {
    return std::abs(2 * a.x + a.width - 1024) <= 2 && std::abs(2 * a.y + a.height - 768) <= 2;
}
std::string describe(const WindowArea& a) {
    return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
           std::to_string(a.y);
}

// With no window manager the window has no frame: its client area is centred.
TEST_F(PanelOnX, MainWindowIsCentredWithoutAWindowManager) {
    installAsRunScriptDoes();
    ASSERT_TRUE(startSession());
    auto tapdesk = startTapdesk("tapdesk");
    ASSERT_TRUE(waitForViewableWindow("Korvalen Control Panel")) << tapdesk->output();
    const WindowArea client = viewableWindowArea("Korvalen Control Panel");
    EXPECT_TRUE(centred(client)) << describe(client);
    tapdesk->signal(SIGTERM);
    tapdesk->wait();
}

// A window manager adds a title bar and borders: the whole frame is centred, as the platform the
// panel was made for centres a window, not its client area (which then sits low by half the title).
TEST_F(PanelOnX, MainWindowIsCentredByItsFrameUnderAWindowManager) {
    XWindowManager wm(root_.path() / "wm");
    ASSERT_TRUE(wm.running()) << wm.why();
    installAsRunScriptDoes();
    ASSERT_TRUE(startSession());
    auto tapdesk = startTapdesk("tapdesk");
    const FramedWindow shown =
        waitForWindowFrame("Korvalen Control Panel", [](const FramedWindow& w) { return centred(w.frame); });
    EXPECT_TRUE(centred(shown.frame))
        << "frame " << describe(shown.frame) << ", client " << describe(shown.client) << '\n'
        << tapdesk->output();
    // The window manager did frame it: a title bar above the client.
    EXPECT_GT(shown.frame.height, shown.client.height + 10) << describe(shown.frame);
    tapdesk->signal(SIGTERM);
    tapdesk->wait();
}

// A root without the installation: the message, answered with Enter, and exit status 1.
TEST_F(PanelOnX, NotInstalledEndsWithStatusOne) {
    std::string out;
    registry::RegistryStore::openDefault().deleteKey(registry::Hive::LocalMachine, "SOFTWARE\\Korvalen");
    auto tapdesk = startTapdesk("not-installed");
    ASSERT_TRUE(waitForViewableWindow("Korvalen Control Panel")) << tapdesk->output();
    // Return reaches the message box as a key press and a release; the box may close on the press,
    // which makes xdotool's release fail (BadWindow). So its status says nothing: the end of
    // tapdesk does, and a Return that found no window yet is sent again.
    ASSERT_TRUE(waitFor([&] {
        runProgram("/usr/bin/xdotool",
                   {"search", "--name", "Korvalen Control Panel", "windowfocus", "--sync", "key", "Return"},
                   out);
        return !tapdesk->running();
    })) << out;
    EXPECT_EQ(tapdesk->wait(), 1) << tapdesk->output();
}

}  // namespace
}  // namespace kv::test
