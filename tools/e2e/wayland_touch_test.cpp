// The touch screen as the pointer of a Wayland desktop: a headless sway of the test's own, kvd
// moving sway's pointer through the wlroots virtual-pointer protocol (--pointer wayland), and the
// control panel's windows on Qt's Wayland platform, where the compositor, not the program, places
// the windows (the steps: touch_session.h). sway refuses root: a run as root first becomes an
// unprivileged user, and so does everything it starts.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <memory>

#include "platform/testsupport/sway_display.h"
#include "platform/testsupport/unprivileged_user.h"
#include "tools/e2e/touch_session.h"

namespace kv::panel::test {
namespace {

namespace fs = std::filesystem;

// One sway for the whole program; the panel's QApplication is made on it, and goes before it does.
class WaylandDesktop : public ::testing::Environment {
public:
    void SetUp() override {
        why_ = kv::test::leaveRoot();
        if (!why_.empty()) return;
        display_ = std::make_unique<kv::test::SwayDisplay>(kScreenWidth, kScreenHeight);
        if (!display_->running()) {
            why_ = display_->why();
            return;
        }
        display_->exportEnvironment();
        qputenv("QT_QPA_PLATFORM", "wayland");
        // The panel stays off the user's session bus (and its desktop's settings).
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
    void TearDown() override {
        delete QApplication::instance();
        display_.reset();
    }
    static const std::string& why() { return why_; }
    static kv::test::SwayDisplay& display() { return *display_; }

private:
    static std::string why_;
    static std::unique_ptr<kv::test::SwayDisplay> display_;
};
std::string WaylandDesktop::why_;
std::unique_ptr<kv::test::SwayDisplay> WaylandDesktop::display_;
[[maybe_unused]] const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new WaylandDesktop);

// The shown window called title in sway's tree (tiled, floating or full-screen).
bool findWindow(const QJsonObject& node, const QString& title, kv::test::WindowArea& area) {
    if (node.value(QStringLiteral("name")).toString() == title && node.contains(QStringLiteral("pid")) &&
        node.value(QStringLiteral("visible")).toBool()) {
        const QJsonObject r = node.value(QStringLiteral("rect")).toObject();
        area = {r.value(QStringLiteral("x")).toInt(), r.value(QStringLiteral("y")).toInt(),
                r.value(QStringLiteral("width")).toInt(), r.value(QStringLiteral("height")).toInt()};
        return true;
    }
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            if (findWindow(child.toObject(), title, area)) return true;
    return false;
}

class WaylandTouchSession : public TouchSessionSteps {
protected:
    void SetUp() override {
        ASSERT_EQ(WaylandDesktop::why(), "");
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
        startTouchSystem();
    }
    const char* pointerBackend() const override { return "wayland"; }
    kv::test::WindowArea shownArea(const std::string& title) override {
        kv::test::WindowArea area;
        const QJsonDocument tree =
            QJsonDocument::fromJson(QByteArray::fromStdString(WaylandDesktop::display().query("get_tree")));
        findWindow(tree.object(), QString::fromStdString(title), area);
        return area;
    }
    // A Wayland program does not know where its windows are: sway says where the window is.
    QPoint onScreen(const QWidget* w, QPoint p) override {
        const QWidget* window = w->window();
        const kv::test::WindowArea area = shownArea(window->windowTitle().toStdString());
        return w->mapTo(window, p) + QPoint(area.x, area.y);
    }
};

class WaylandTouchCalibration : public WaylandTouchSession, public ::testing::WithParamInterface<TouchSet> {};

// The same touches as on X11 store the same bytes.
TEST_P(WaylandTouchCalibration, FourTouchesAtTheTargetsCalibrateTheController) {
    fourTouchesCalibrate(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sets, WaylandTouchCalibration, ::testing::ValuesIn(kTouchSets),
                         [](const auto& info) { return info.param.name; });

TEST_F(WaylandTouchSession, StrokeOnTheDrawTestIsDrawnAndCounted) {
    strokeIsDrawnAndCounted();
}

TEST_F(WaylandTouchSession, TapdeskIsCalibratedByTouchesAlone) {
    tapdeskIsCalibratedByTouches();
}

}  // namespace
}  // namespace kv::panel::test
