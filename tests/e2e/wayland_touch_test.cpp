// The touch screen as the pointer of a Wayland desktop: a headless sway of the test's own, kvd
// moving sway's pointer through the wlroots virtual-pointer protocol (--pointer wayland), and the
// control panel's windows on Qt's Wayland platform, where the compositor, not the program, places
// the windows (the steps: touch_session.h). sway refuses root: a run as root first becomes an
// unprivileged user, and so does everything it starts.
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <memory>

#include "tests/e2e/touch_session.h"
#include "tests/support/sway_display.h"
#include "tests/support/unprivileged_user.h"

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
    // sway shows a window where it placed it, and takes the pointer's events for it there, once
    // the program has answered the placement (and the activation) with a new frame: until then a
    // touch goes to where the window was. A window of this program draws a frame only when its
    // events are processed, so it is made to draw one now.
    void settle(QWidget* window) override {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QCoreApplication::processEvents();
        window->repaint();
        QCoreApplication::processEvents();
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

// sway floats a dialog of a fixed size and tiles others; a desktop may tile them all. The
// calibration covers the whole output either way.
TEST_F(WaylandTouchSession, TiledCalibrationWindowCoversTheScreen) {
    ASSERT_TRUE(WaylandDesktop::display().command(R"(for_window [title="^Calibration$"] floating disable)"));
    fourTouchesCalibrate(kTouchSets[1]);
}

TEST_F(WaylandTouchSession, StrokeOnTheDrawTestIsDrawnAndCounted) {
    strokeIsDrawnAndCounted();
}

TEST_F(WaylandTouchSession, TapdeskIsCalibratedByTouchesAlone) {
    tapdeskIsCalibratedByTouches();
}

// kvd's back end on this desktop: what it takes, and the one line it says where it cannot.
struct BackendCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;  // for kvd only
    std::string logged;            // in the log's pointer line; SOCKET is the desktop's socket
    std::string said;              // on standard error
};

void PrintTo(const BackendCase& c, std::ostream* os) {
    *os << c.name;
}

class KvdOnWaylandTest : public SessionTest {
protected:
    void SetUp() override { ASSERT_EQ(WaylandDesktop::why(), ""); }
};

class KvdOnWayland : public KvdOnWaylandTest, public ::testing::WithParamInterface<BackendCase> {
protected:
    // SOCKET: the desktop's socket; DEFAULT: the back end kvd takes first here;
    // DEFAULT_WITHOUT_COMPOSITOR: the same with no compositor at $WAYLAND_DISPLAY and no X display.
    static std::string resolved(std::string text) {
        if (const size_t at = text.find("SOCKET"); at != std::string::npos)
            text.replace(at, 6, WaylandDesktop::display().socket());
        if (text == "DEFAULT_WITHOUT_COMPOSITOR")
            text =
                access("/dev/uinput", W_OK) == 0
                    ? R"("backend":"uinput")"
                    : R"("backend":"none","warning":"no writable /dev/uinput, cannot connect to the Wayland compositor at wayland-99: )";
        if (text == "DEFAULT")
            text = access("/dev/uinput", W_OK) == 0 ? R"("backend":"uinput")" : R"("backend":"wayland")";
        return text;
    }
};

TEST_P(KvdOnWayland, TakesTheVirtualPointerOrSaysWhyNot) {
    const BackendCase& c = GetParam();
    std::vector<std::string> args{"--log", logFile_.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kv::test::ChildExtras extras;
    extras.env = c.env;
    kv::test::ChildProcess kvd(kv::test::binDir() / "kvd", args, root.path() / "kvd.out", extras);
    ASSERT_TRUE(waitForLog(kv::test::kReady)) << log() << kvd.output();
    EXPECT_EQ(logCount(R"({"kind":"pointer",)" + resolved(c.logged)), 1) << log();
    EXPECT_NE(kvd.output().find(resolved(c.said)), std::string::npos) << kvd.output();
    kvd.signal(SIGTERM);
    EXPECT_EQ(kvd.wait(), 0) << kvd.output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KvdOnWayland,
    ::testing::Values(
        BackendCase{"WholeDesktop",
                    {"--pointer", "wayland"},
                    {},
                    R"js("backend":"wayland","display":"SOCKET","output":""})js",
                    "kvd: touches move the virtual pointer of the Wayland compositor at SOCKET\n"},
        BackendCase{"OneOutput",
                    {"--pointer", "wayland", "--output", "HEADLESS-1"},
                    {},
                    R"js("backend":"wayland","display":"SOCKET","output":"HEADLESS-1"})js",
                    "virtual pointer of the Wayland compositor at SOCKET\n"},
        // Where /dev/uinput is not the user's, a Wayland session with the protocol comes next.
        BackendCase{"ByDefault", {}, {}, "DEFAULT", "kvd: touches move "},
        BackendCase{
            "NoSuchOutput",
            {"--pointer", "wayland", "--output", "DP-9"},
            {},
            R"js("backend":"none","warning":"the Wayland compositor at SOCKET has no output DP-9 (it has: HEADLESS-1)"})js",
            "kvd: warning: no desktop pointer (the Wayland compositor at SOCKET has no output DP-9 (it "
            "has: HEADLESS-1)); touches go to the log only\n"},
        BackendCase{"NoSession",
                    {"--pointer", "wayland"},
                    {"WAYLAND_DISPLAY="},
                    R"js("backend":"none","warning":"no Wayland session ($WAYLAND_DISPLAY is unset)"})js",
                    "kvd: warning: no desktop pointer (no Wayland session ($WAYLAND_DISPLAY is unset))"},
        // Chosen by name, a compositor that is not there (yet) is waited for.
        BackendCase{
            "NoCompositor",
            {"--pointer", "wayland"},
            {"WAYLAND_DISPLAY=wayland-99"},
            R"js("backend":"wayland","event":"waiting","reason":"cannot connect to the Wayland compositor at wayland-99: )js",
            "kvd: waiting for the Wayland compositor at wayland-99 (cannot connect to the Wayland compositor "
            "at "
            "wayland-99: "},
        // Taken by default, it is not: the next back end is.
        BackendCase{"NoCompositorByDefault",
                    {},
                    {"WAYLAND_DISPLAY=wayland-99", "DISPLAY="},
                    "DEFAULT_WITHOUT_COMPOSITOR",
                    "kvd: "}),
    [](const auto& info) { return info.param.name; });

// A compositor that goes away under kvd: one line, and kvd goes on serving the driver.
TEST_F(KvdOnWaylandTest, OutlivesTheCompositor) {
    auto second = std::make_unique<kv::test::SwayDisplay>(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(second->running()) << second->why();
    startTouchsim("3509", 1);
    kv::test::ChildExtras extras;
    extras.env = second->environment();
    startKvd({"--pointer", "wayland"}, extras);
    ASSERT_TRUE(waitForLog(kv::test::kReady)) << log();
    ASSERT_TRUE(waitForLog(R"("kind":"pointer","backend":"wayland","display":")" + second->socket()))
        << log();
    ASSERT_TRUE(waitForLog(kv::test::kInitSuccess)) << log();
    second.reset();
    ASSERT_TRUE(waitForLog(R"({"kind":"pointer","backend":"wayland","event":"lost",)")) << log();
    EXPECT_NE(kvd_->output().find("kvd: the Wayland compositor at "), std::string::npos) << kvd_->output();
    // Touches go on to the log, and the driver answers.
    kv::test::ChildProcess& sim = *sims_.front();
    sim.send("down 512 512");
    sim.send("up");
    ASSERT_TRUE(waitForLog(R"("flags":4,)")) << log();
    std::string out;
    EXPECT_EQ(kvctl({"12"}, out), 0) << out;
    EXPECT_TRUE(kvd_->running());
}

// kvd's virtual pointer among sway's input devices (the headless sway has no other pointer).
bool hasVirtualPointer(const kv::test::SwayDisplay& sway) {
    return sway.query("get_inputs").find(R"("type": "pointer")") != std::string::npos;
}

// A compositor restarted under kvd (a crash, a new session on the same socket) gets the touches
// again: kvd connects anew within the second it looks again, without a restart of its own.
TEST_F(KvdOnWaylandTest, ComesBackToARestartedCompositor) {
    kv::test::SwayDisplay sway(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(sway.running()) << sway.why();
    auto& sim = startTouchsim("3509", 1);
    kv::test::ChildExtras extras;
    extras.env = sway.environment();
    startKvd({"--pointer", "wayland"}, extras);
    ASSERT_TRUE(waitForLog(kv::test::kReady)) << log();
    ASSERT_TRUE(waitForLog(kv::test::kInitSuccess)) << log();
    ASSERT_TRUE(kv::test::waitFor([&] { return hasVirtualPointer(sway); })) << sway.query("get_inputs");

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("restart " + std::to_string(round));
        sway.stop();
        ASSERT_TRUE(waitForLog(R"({"kind":"pointer","backend":"wayland","event":"lost",)", round)) << log();
        const auto restarted = std::chrono::steady_clock::now();
        ASSERT_TRUE(sway.restart()) << sway.why();
        ASSERT_TRUE(waitForLog(R"({"kind":"pointer","backend":"wayland","event":"reconnected",)", round))
            << log();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - restarted);
        RecordProperty("reconnect_ms_" + std::to_string(round), int(took.count()));
        ASSERT_TRUE(kv::test::waitFor([&] { return hasVirtualPointer(sway); })) << sway.query("get_inputs");
        sim.send("down 512 512");
        sim.send("up");
        ASSERT_TRUE(waitForLog(R"("flags":4,)", round)) << log();
    }
    std::string out;
    EXPECT_EQ(kvctl({"12"}, out), 0) << out;
    EXPECT_EQ(logCount(R"("kind":"pointer","backend":"wayland","event":"lost")"), 2) << log();
    kvd_->signal(SIGTERM);
    EXPECT_EQ(kvd_->wait(), 0) << kvd_->output();
}

// kvd started before the compositor (both by the session, in either order) finds it when it comes.
TEST_F(KvdOnWaylandTest, FindsACompositorStartedAfterIt) {
    kv::test::SwayDisplay sway(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(sway.running()) << sway.why();
    kv::test::ChildExtras extras;
    extras.env = sway.environment();
    sway.stop();
    startTouchsim("3509", 1);
    startKvd({"--pointer", "wayland"}, extras);
    ASSERT_TRUE(waitForLog(kv::test::kReady)) << log();
    ASSERT_TRUE(
        waitForLog(R"({"kind":"pointer","backend":"wayland","event":"waiting","reason":"cannot connect )"))
        << log();
    ASSERT_TRUE(sway.restart()) << sway.why();
    ASSERT_TRUE(
        waitForLog(R"({"kind":"pointer","backend":"wayland","event":"opened","display":")" + sway.socket()))
        << log();
    ASSERT_TRUE(kv::test::waitFor([&] { return hasVirtualPointer(sway); })) << sway.query("get_inputs");
    EXPECT_NE(kvd_->output().find("kvd: touches move the virtual pointer of the Wayland compositor at " +
                                  sway.socket() + "\n"),
              std::string::npos)
        << kvd_->output();
}

}  // namespace
}  // namespace kv::panel::test
