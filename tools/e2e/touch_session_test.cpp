// The touch screen as the desktop's pointer, end to end on a virtual X display: touchsim plays the
// controller, kvd moves the X pointer through XTEST, and the control panel's windows, shown on
// that display, get the touches as the X server's own button events. Nothing clicks for the test:
// the Calibrate tab, the Calibration button, the four targets, the Draw button and the stroke are
// all touches on the glass.
#include <QApplication>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <span>

#include "common/control_codes.h"
#include "common/records.h"
#include "common/value_names.h"
#include "panel/app/globals.h"
#include "panel/calib/calibform.h"
#include "panel/calib/calibration_state.h"
#include "panel/calib/driver_device.h"
#include "panel/drawtest/draw_state.h"
#include "panel/drawtest/drawform.h"
#include "panel/drawtest/paintbox.h"
#include "platform/machine/machine_root.h"
#include "platform/testsupport/modal_windows.h"
#include "platform/testsupport/x_top_level_windows.h"
#include "platform/testsupport/xvfb_display.h"
#include "platform/win32/win32.h"
#include "tools/e2e/session_fixture.h"

namespace kv::panel::test {
namespace {

namespace fs = std::filesystem;
using kv::test::ChildProcess;
using kv::test::waitFor;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr int kControllerUnits = 1024;  // raw coordinates 0..1023 on each axis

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

class TouchSession : public SessionTest {
protected:
    void SetUp() override {
        ASSERT_EQ(VirtualDisplay::why(), "");
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        startSystem({"--pointer", "x11"});
        if (HasFatalFailure()) return;
        ASSERT_NE(log().find(R"("kind":"pointer","backend":"x11")"), std::string::npos) << log();
    }
    // The control panel's main window, shown on the display.
    void showPanel() {
        TMainForm& f = openMainForm();
        ASSERT_FALSE(Terminated()) << shownTexts().join(QLatin1Char('|')).toStdString();
        f.createCalibForm();
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        ASSERT_TRUE(f.btnCalibration->isEnabled()) << "the driver did not report a loaded controller";
    }

    // The controller units at which a touch puts the X pointer on the screen pixel p.
    static QPoint unitsAt(QPoint p) {
        auto units = [](int pixel, int extent) { return (pixel * kControllerUnits + extent - 1) / extent; };
        return {units(p.x(), kScreenWidth), units(p.y(), kScreenHeight)};
    }
    static QPoint centreOf(const QWidget* w) { return w->mapToGlobal(w->rect().center()); }

    // A touch on the glass: down, the given further points, up. Returns once the driver's release
    // has gone out as an X button release; the panel then sees it as soon as events are processed.
    void touch(QPoint units, const std::vector<QPoint>& stroke = {}) {
        const int released = logCount(R"("flags":4,)");
        auto at = [](QPoint u) { return std::to_string(u.x()) + " " + std::to_string(u.y()); };
        sim->send("down " + at(units));
        for (QPoint p : stroke) sim->send("move " + at(p));
        sim->send("up");
        EXPECT_TRUE(QTest::qWaitFor([&] { return logCount(R"("flags":4,)") > released; }, 30000)) << log();
    }
    void touchWidget(const QWidget* w) { touch(unitsAt(centreOf(w))); }
    static int tabIndex(TMainForm& f, const char* pageName) {
        return f.PageControl1->indexOf(f.PageControl1->findChild<QWidget*>(pageName));
    }
    static QPoint tabCentre(TMainForm& f, int index) {
        QTabBar* bar = f.PageControl1->tabBar();
        return bar->mapToGlobal(bar->tabRect(index).center());
    }
    void touchTab(const char* pageName) {
        TMainForm& f = form();
        const int index = tabIndex(f, pageName);
        ASSERT_GE(index, 0) << pageName;
        touch(unitsAt(tabCentre(f, index)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.PageControl1->currentIndex() == index; }, 30000))
            << pageName;
    }
    // Touches `button`, which opens a modal window, and runs body inside that window's loop; a
    // window the body leaves open is closed so that a failure cannot hang the test.
    void touchOpening(QWidget* button, const std::function<void(QWidget* modal)>& body) {
        kv::test::withModalWindow([&] { touchWidget(button); }, body);
    }
};

// The four targets on this screen (the dots' centres), in controller units: TOP, RIGHT, BOTTOM,
// LEFT. One pixel inside the top and left edges, flush with the right and bottom ones.
const std::array<QPoint, 4> kTargets{QPoint{516, 4}, QPoint{1021, 514}, QPoint{516, 1020}, QPoint{3, 514}};

// A touch set for the four targets: where each touch lands, as an offset in controller units
// from the target, and what the run stores.
struct TouchSet {
    std::string name;
    std::array<QPoint, 4> offsets;     // TOP, RIGHT, BOTTOM, LEFT
    std::array<const char*, 4> texts;  // "Cfg_X1", "Cfg_X2", "Cfg_Y1", "Cfg_Y2"
    std::string registers;             // touchsim's 40 (X1), 50 (Y1), 60 (X2), 70 (Y2)
};

void PrintTo(const TouchSet& s, std::ostream* os) {
    *os << s.name;
}

class TouchCalibration : public TouchSession, public ::testing::WithParamInterface<TouchSet> {};

TEST_P(TouchCalibration, FourTouchesAtTheTargetsCalibrateTheController) {
    ASSERT_NO_FATAL_FAILURE(showPanel());
    TMainForm& f = form();
    ASSERT_NO_FATAL_FAILURE(touchTab("Calibrate"));
    std::vector<std::string> rawPoints;
    touchOpening(f.btnCalibration, [&](QWidget* modal) {
        ASSERT_EQ(modal, static_cast<QWidget*>(CalibForm));
        // The driver got the default calibration for the run.
        ASSERT_TRUE(controllerHas("40=03 50=03 60=FC 70=FC")) << sim->output();
        for (int step = 0; step < kCalibTargetCount; ++step) {
            ASSERT_EQ(calibrationState().CalibStep, step);
            QWidget* dot = CalibForm->findChild<QWidget*>(QStringLiteral("CircleShape"));
            ASSERT_NE(dot, nullptr);
            ASSERT_TRUE(dot->isVisible());
            ASSERT_EQ(unitsAt(centreOf(dot)), kTargets[size_t(step)]);
            const QPoint units = kTargets[size_t(step)] + GetParam().offsets[size_t(step)];
            now += 1000;
            touch(units);
            ASSERT_TRUE(QTest::qWaitFor([&] { return calibrationState().CalibStep != step; }, 30000))
                << "the calibration window did not take the touch at " << units.x() << "," << units.y();
            rawPoints.push_back(std::to_string(units.x()) + "," + std::to_string(units.y()));
        }
    });
    ASSERT_EQ(rawPoints.size(), 4u);
    EXPECT_FALSE(CalibForm->isVisible());
    const auto& expected = GetParam().texts;
    EXPECT_EQ(text(reg::kCfgX1), expected[0]) << "touches at " << ::testing::PrintToString(rawPoints);
    EXPECT_EQ(text(reg::kCfgX2), expected[1]);
    EXPECT_EQ(text(reg::kCfgY1), expected[2]);
    EXPECT_EQ(text(reg::kCfgY2), expected[3]);
    const std::array<const char*, 4> pairs{reg::kX1, reg::kX2, reg::kY1, reg::kY2};
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t byte = uint8_t(std::stoul(expected[i], nullptr, 16));
        EXPECT_EQ(value(pairs[i])->data, (std::vector<uint8_t>{0x00, byte})) << pairs[i];
    }
    EXPECT_TRUE(controllerHas(GetParam().registers)) << sim->output();
}

// The bytes are the low bytes of the raw points, moved 3 inwards. The skewed set is a
// glass mounted a little off: shifted right and down, and turned slightly clockwise.
INSTANTIATE_TEST_SUITE_P(
    Sets, TouchCalibration,
    ::testing::Values(TouchSet{"AtTheTargets", {}, {"06H", "FAH", "07H", "F9H"}, "40=06 50=07 60=FA 70=F9"},
                      TouchSet{"GlassMountedOff",
                               {QPoint{12, 9}, QPoint{-20, 24}, QPoint{-4, -30}, QPoint{25, -6}},
                               {"1FH", "E6H", "10H", "DBH"},
                               "40=1F 50=10 60=E6 70=DB"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TouchSession, StrokeOnTheDrawTestIsDrawnAndCounted) {
    ASSERT_NO_FATAL_FAILURE(showPanel());
    TMainForm& f = form();
    ASSERT_NO_FATAL_FAILURE(touchTab("DrawStatistic"));
    touchOpening(f.btnDraw, [&](QWidget* modal) {
        auto* draw = qobject_cast<TDrawForm*>(modal);
        ASSERT_NE(draw, nullptr);
        TPaintBox* box = draw->PaintBox1();
        QStringList texts;
        QObject::connect(box, &TPaintBox::textDrawn,
                         [&](int x, int, const QString& s) { texts << (x == kCounterX ? s : s.trimmed()); });
        const uint32_t downs = penDowns();
        // A diagonal stroke across the middle of the screen, in eight steps.
        const QPoint from{300, 300}, to{700, 600};
        std::vector<QPoint> stroke;
        for (int i = 1; i <= 8; ++i) stroke.push_back(from + (to - from) * i / 8);
        touch(from, stroke);
        // The driver counts the release before the window has the pointer's events: wait for both
        // (the release comes after the stroke's moves, so with it the whole trace is drawn).
        const QString counted = QStringLiteral("PenUp : %1").arg(downs + 1);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return texts.contains(counted) && texts.contains(QStringLiteral("Left up")); }, 30000))
            << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("PenDown : %1").arg(downs + 1)));
        EXPECT_TRUE(texts.contains(QStringLiteral("Left down")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Left up")));
        // The trace passes every point of the stroke (within a pixel: points that arrive faster
        // than the pointer driver takes them are joined by one line) and the points between.
        auto pixelOf = [](QPoint units) {
            return QPoint(units.x() * kScreenWidth / kControllerUnits,
                          units.y() * kScreenHeight / kControllerUnits);
        };
        auto tracedNear = [box](QPoint global) {
            const QPoint p = box->mapFromGlobal(global);
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    if (box->canvas().pixelColor(p + QPoint(dx, dy)) == QColor(Qt::black)) return true;
            return false;
        };
        for (size_t i = 0; i < stroke.size(); ++i) {
            const QPoint p = pixelOf(stroke[i]);
            EXPECT_TRUE(tracedNear(p)) << "no trace at " << p.x() << "," << p.y();
            if (i > 0) {
                EXPECT_TRUE(tracedNear((p + pixelOf(stroke[i - 1])) / 2))
                    << "no line before " << p.x() << "," << p.y();
            }
        }
        // ... and nowhere else: a spot away from the stroke stays white.
        EXPECT_FALSE(tracedNear(pixelOf({700, 300})));
        draw->close();
    });
}

// The real program on the display, from its first window to the fourth target, by touches alone.
TEST_F(TouchSession, TapdeskIsCalibratedByTouchesAlone) {
    // Where tapdesk's tab and button lie in its window: the same window, laid out here on the same
    // display.
    ASSERT_NO_FATAL_FAILURE(showPanel());
    TMainForm& f = form();
    const int calibrate = tabIndex(f, "Calibrate");
    const QPoint tab = tabCentre(f, calibrate);
    f.PageControl1->setCurrentIndex(calibrate);
    const QPoint button = centreOf(f.btnCalibration);
    const QRect measured(f.mapToGlobal(QPoint(0, 0)), f.size());
    f.hide();

    // Sanitizer builds: the windowing libraries keep caches for the life of the program.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", "detect_leaks=0");
    ChildProcess tapdesk(kv::test::binDir() / "tapdesk", {}, root.path() / "tapdesk.out");
    qputenv("ASAN_OPTIONS", asan);
    ASSERT_TRUE(kv::test::waitForViewableWindow("Korvalen Control Panel")) << tapdesk.output();
    // The same window, where tapdesk placed it (centred on its screen).
    const kv::test::WindowArea shown = kv::test::viewableWindowArea("Korvalen Control Panel");
    ASSERT_EQ(QSize(shown.width, shown.height), measured.size())
        << "tapdesk's window is not the one measured";
    const QPoint moved = QPoint(shown.x, shown.y) - measured.topLeft();

    const std::string defaultCalibration = R"("kind":"request","code":1,)";
    const std::string rawPoint = R"("kind":"request","code":9,)";
    touch(unitsAt(tab + moved));
    touch(unitsAt(button + moved));
    ASSERT_TRUE(waitFor([&] { return logCount(defaultCalibration) == 1; })) << log();
    ASSERT_TRUE(kv::test::waitForViewableWindow("Calibration")) << tapdesk.output();
    for (int step = 0; step < kCalibTargetCount; ++step) {
        // A hand takes a moment between targets: the window takes touches 900 ms apart.
        if (step) sim->send("wait 1000");
        touch(kTargets[size_t(step)]);
        ASSERT_TRUE(waitFor([&] { return logCount(rawPoint) == step + 1; }))
            << "target " << step << " not taken\n"
            << log();
    }
    // The fourth touch stores the bytes, then hands them to the driver.
    ASSERT_TRUE(waitFor([&] { return logCount(R"("kind":"request","code":2,)") == 1; })) << log();
    EXPECT_EQ(text(reg::kCfgY2), "F9H");
    EXPECT_EQ(text(reg::kCfgX1), "06H");
    EXPECT_EQ(text(reg::kCfgX2), "FAH");
    EXPECT_EQ(text(reg::kCfgY1), "07H");
    EXPECT_TRUE(controllerHas("40=06 50=07 60=FA 70=F9")) << sim->output();

    // OK from outside: tapdesk applies and ends.
    EXPECT_EQ(run("kvwin", {"post", "TMainForm", "Korvalen Control Panel", "1135"}), 0);
    EXPECT_EQ(tapdesk.wait(), 0) << tapdesk.output();
}

}  // namespace
}  // namespace kv::panel::test
