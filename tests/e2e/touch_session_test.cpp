// The touch screen as the desktop's pointer on a virtual X display: kvd moves the X pointer
// through XTEST, and the control panel's windows, shown on that display, get the touches as the X
// server's own button events (the steps: touch_session.h).
#include "tests/e2e/touch_session.h"

#include <QApplication>
#include <memory>

#include "tests/support/x_top_level_windows.h"
#include "tests/support/xvfb_display.h"

namespace kv::panel::test {
namespace {

// One virtual display for the whole program; the panel's QApplication is made on it (xcb), and
// goes before the display does.
class VirtualDisplay : public ::testing::Environment {
public:
    void SetUp() override {
        display_ = std::make_unique<kv::test::XvfbDisplay>(kScreenWidth, kScreenHeight);
        if (!display_->running()) return;
        display_->exportEnvironment();
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The panel stays off the user's session bus (and its desktop's settings).
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
    void TearDown() override {
        delete QApplication::instance();
        display_.reset();
    }
    static std::string why() { return display_ && !display_->running() ? display_->why() : ""; }

private:
    static std::unique_ptr<kv::test::XvfbDisplay> display_;
};
std::unique_ptr<kv::test::XvfbDisplay> VirtualDisplay::display_;
[[maybe_unused]] const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new VirtualDisplay);

class TouchSession : public TouchSessionSteps {
protected:
    void SetUp() override {
        ASSERT_EQ(VirtualDisplay::why(), "");
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        startTouchSystem();
    }
    const char* pointerBackend() const override { return "x11"; }
    kv::test::WindowArea shownArea(const std::string& title) override {
        return kv::test::viewableWindowArea(title);
    }
};

class TouchCalibration : public TouchSession, public ::testing::WithParamInterface<TouchSet> {};

TEST_P(TouchCalibration, FourTouchesAtTheTargetsCalibrateTheController) {
    fourTouchesCalibrate(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sets, TouchCalibration, ::testing::ValuesIn(kTouchSets),
                         [](const auto& info) { return info.param.name; });

TEST_F(TouchSession, StrokeOnTheDrawTestIsDrawnAndCounted) {
    strokeIsDrawnAndCounted();
}

TEST_F(TouchSession, TapdeskIsCalibratedByTouchesAlone) {
    tapdeskIsCalibratedByTouches();
}

}  // namespace
}  // namespace kv::panel::test
