#pragma once
// The touch screen as the desktop's pointer, end to end on a display of the test's own: touchsim
// plays the controller, kvd moves the desktop's pointer, and the control panel's windows get the
// touches as the window system's own button events. Nothing clicks for the test: the Calibrate
// tab, the Calibration button, the four targets, the Draw button and the stroke are all touches on
// the glass. The steps are shared by every desktop (X11, Wayland); each says where its windows lie.
#include <QApplication>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/value_names.h"
#include "panel/app/globals.h"
#include "panel/calib/calibform.h"
#include "panel/calib/calibration_state.h"
#include "panel/drawtest/draw_state.h"
#include "panel/drawtest/drawform.h"
#include "panel/drawtest/paintbox.h"
#include "tests/e2e/session_fixture.h"
#include "tests/support/modal_windows.h"
#include "tests/support/x_top_level_windows.h"

namespace kv::panel::test {

inline constexpr int kScreenWidth = 1024, kScreenHeight = 768;
inline constexpr int kControllerUnits = 1024;  // raw coordinates 0..1023 on each axis

// The four targets on this screen (the dots' centres), in controller units: TOP, RIGHT, BOTTOM,
// LEFT. One pixel inside the top and left edges, flush with the right and bottom ones.
inline const std::array<QPoint, 4> kTargets{QPoint{516, 4}, QPoint{1021, 514}, QPoint{516, 1020},
                                            QPoint{3, 514}};

// A touch set for the four targets: where each touch lands, as an offset in controller units
// from the target, and what the run stores.
struct TouchSet {
    std::string name;
    std::array<QPoint, 4> offsets;     // TOP, RIGHT, BOTTOM, LEFT
    std::array<const char*, 4> texts;  // "Cfg_X1", "Cfg_X2", "Cfg_Y1", "Cfg_Y2"
    std::string registers;             // touchsim's 40 (X1), 50 (Y1), 60 (X2), 70 (Y2)
};

inline void PrintTo(const TouchSet& s, std::ostream* os) {
    *os << s.name;
}

// The bytes are the low bytes of the raw points, moved 3 inwards. The skewed set is a
// glass mounted a little off: shifted right and down, and turned slightly clockwise.
inline const std::array<TouchSet, 2> kTouchSets{
    TouchSet{"AtTheTargets", {}, {"06H", "FAH", "07H", "F9H"}, "40=06 50=07 60=FA 70=F9"},
    TouchSet{"GlassMountedOff",
             {QPoint{12, 9}, QPoint{-20, 24}, QPoint{-4, -30}, QPoint{25, -6}},
             {"1FH", "E6H", "10H", "DBH"},
             "40=1F 50=10 60=E6 70=DB"}};

class TouchSessionSteps : public SessionTest {
protected:
    // kvd's back end for this desktop ("x11", "wayland").
    virtual const char* pointerBackend() const = 0;
    // Where the window system shows the contents of the top-level window with this title (x -1
    // when none is shown).
    virtual kv::test::WindowArea shownArea(const std::string& title) = 0;
    // Where the point p of widget w lies on the screen.
    virtual QPoint onScreen(const QWidget* w, QPoint p) { return w->mapToGlobal(p); }
    // Returns once the window system takes the pointer's events for this window of ours where it
    // shows it.
    virtual void settle(QWidget* window) { (void)window; }

    // touchsim and kvd moving this desktop's pointer.
    void startTouchSystem() {
        startSystem({"--pointer", pointerBackend()});
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_NE(log().find(std::string(R"("kind":"pointer","backend":")") + pointerBackend() + '"'),
                  std::string::npos)
            << log();
    }
    bool waitForShown(const std::string& title) {
        return QTest::qWaitFor([&] { return shownArea(title).x >= 0; }, 30000);
    }

    // The control panel's main window, shown on the display.
    void showPanel() {
        TMainForm& f = openMainForm();
        ASSERT_FALSE(Terminated()) << shownTexts().join(QLatin1Char('|')).toStdString();
        f.createCalibForm();
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        ASSERT_TRUE(waitForShown(f.windowTitle().toStdString()));
        settle(&f);
        ASSERT_TRUE(f.btnCalibration->isEnabled()) << "the driver did not report a loaded controller";
    }

    // The controller units at which a touch puts the pointer on the screen pixel p.
    static QPoint unitsAt(QPoint p) {
        auto units = [](int pixel, int extent) { return (pixel * kControllerUnits + extent - 1) / extent; };
        return {units(p.x(), kScreenWidth), units(p.y(), kScreenHeight)};
    }
    // The screen pixel a touch at controller units lands on.
    static QPoint pixelOf(QPoint units) {
        return QPoint(units.x() * kScreenWidth / kControllerUnits,
                      units.y() * kScreenHeight / kControllerUnits);
    }
    QPoint centreOf(const QWidget* w) { return onScreen(w, w->rect().center()); }

    // A touch on the glass: down, the given further points, up. Returns once the driver's release
    // has gone out to the desktop; the panel then sees it as soon as events are processed.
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
    QPoint tabCentre(TMainForm& f, int index) {
        QTabBar* bar = f.PageControl1->tabBar();
        return onScreen(bar, bar->tabRect(index).center());
    }
    void touchTab(const char* pageName) {
        TMainForm& f = form();
        const int index = tabIndex(f, pageName);
        ASSERT_GE(index, 0) << pageName;
        const QPoint at = tabCentre(f, index);
        touch(unitsAt(at));
        const kv::test::WindowArea shown = shownArea(f.windowTitle().toStdString());
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.PageControl1->currentIndex() == index; }, 30000))
            << pageName << " not taken: touched at " << at.x() << "," << at.y() << ", the window at "
            << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height;
    }
    // Touches `button`, which opens a modal window, and runs body inside that window's loop; a
    // window the body leaves open is closed so that a failure cannot hang the test.
    void touchOpening(QWidget* button, const std::function<void(QWidget* modal)>& body) {
        kv::test::withModalWindow([&] { touchWidget(button); }, body);
    }
    // The window with this title covers the whole screen, wherever the window system would have
    // put a window of its size.
    void expectWholeScreen(const std::string& title) {
        (void)QTest::qWaitFor(
            [&] {
                return shownArea(title) == kv::test::WindowArea{0, 0, kScreenWidth, kScreenHeight};
            },
            30000);
        const kv::test::WindowArea a = shownArea(title);
        EXPECT_EQ(a, (kv::test::WindowArea{0, 0, kScreenWidth, kScreenHeight}))
            << title << " at " << a.x << "," << a.y << " " << a.width << "x" << a.height;
    }

    // The whole calibration in the panel's windows by four touches of the set.
    void fourTouchesCalibrate(const TouchSet& set);
    // A stroke on the draw test is drawn where the touches were, and counted.
    void strokeIsDrawnAndCounted();
    // The real tapdesk program, from its first window to the fourth target, by touches alone.
    void tapdeskIsCalibratedByTouches();
};

inline void TouchSessionSteps::fourTouchesCalibrate(const TouchSet& set) {
    ASSERT_NO_FATAL_FAILURE(showPanel());
    TMainForm& f = form();
    ASSERT_NO_FATAL_FAILURE(touchTab("Calibrate"));
    std::vector<std::string> rawPoints;
    touchOpening(f.btnCalibration, [&](QWidget* modal) {
        ASSERT_EQ(modal, static_cast<QWidget*>(CalibForm));
        expectWholeScreen(CalibForm->windowTitle().toStdString());
        settle(CalibForm);
        // The driver got the default calibration for the run.
        ASSERT_TRUE(controllerHas("40=03 50=03 60=FC 70=FC")) << sim->output();
        for (int step = 0; step < kCalibTargetCount; ++step) {
            ASSERT_EQ(calibrationState().CalibStep, step);
            QWidget* dot = CalibForm->findChild<QWidget*>(QStringLiteral("CircleShape"));
            ASSERT_NE(dot, nullptr);
            ASSERT_TRUE(dot->isVisible());
            ASSERT_EQ(unitsAt(centreOf(dot)), kTargets[size_t(step)]);
            const QPoint units = kTargets[size_t(step)] + set.offsets[size_t(step)];
            now += 1000;
            touch(units);
            ASSERT_TRUE(QTest::qWaitFor([&] { return calibrationState().CalibStep != step; }, 30000))
                << "the calibration window did not take the touch at " << units.x() << "," << units.y();
            rawPoints.push_back(std::to_string(units.x()) + "," + std::to_string(units.y()));
        }
    });
    ASSERT_EQ(rawPoints.size(), 4u);
    EXPECT_FALSE(CalibForm->isVisible());
    const auto& expected = set.texts;
    EXPECT_EQ(text(reg::kCfgX1), expected[0]) << "touches at " << ::testing::PrintToString(rawPoints);
    EXPECT_EQ(text(reg::kCfgX2), expected[1]);
    EXPECT_EQ(text(reg::kCfgY1), expected[2]);
    EXPECT_EQ(text(reg::kCfgY2), expected[3]);
    const std::array<const char*, 4> pairs{reg::kX1, reg::kX2, reg::kY1, reg::kY2};
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t byte = uint8_t(std::stoul(expected[i], nullptr, 16));
        EXPECT_EQ(value(pairs[i])->data, (std::vector<uint8_t>{0x00, byte})) << pairs[i];
    }
    EXPECT_TRUE(controllerHas(set.registers)) << sim->output();
}

inline void TouchSessionSteps::strokeIsDrawnAndCounted() {
    ASSERT_NO_FATAL_FAILURE(showPanel());
    TMainForm& f = form();
    ASSERT_NO_FATAL_FAILURE(touchTab("DrawStatistic"));
    touchOpening(f.btnDraw, [&](QWidget* modal) {
        auto* draw = qobject_cast<TDrawForm*>(modal);
        ASSERT_NE(draw, nullptr);
        expectWholeScreen(draw->windowTitle().toStdString());
        settle(draw);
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
        const QPoint boxOrigin = onScreen(box, QPoint(0, 0));
        auto tracedNear = [box, boxOrigin](QPoint global) {
            const QPoint p = global - boxOrigin;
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

inline void TouchSessionSteps::tapdeskIsCalibratedByTouches() {
    // Where tapdesk's tab and button lie in its window: the same window, laid out here on the same
    // display.
    ASSERT_NO_FATAL_FAILURE(showPanel());
    TMainForm& f = form();
    const std::string title = f.windowTitle().toStdString();
    const int calibrate = tabIndex(f, "Calibrate");
    QTabBar* bar = f.PageControl1->tabBar();
    const QPoint tab = bar->mapTo(&f, bar->tabRect(calibrate).center());
    f.PageControl1->setCurrentIndex(calibrate);
    const QPoint button = f.btnCalibration->mapTo(&f, f.btnCalibration->rect().center());
    const QSize measured = f.size();
    f.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownArea(title).x < 0; }, 30000));

    // Sanitizer builds: the windowing libraries keep caches for the life of the program.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", "detect_leaks=0");
    kv::test::ChildProcess tapdesk(kv::test::binDir() / "tapdesk", {}, root.path() / "tapdesk.out");
    qputenv("ASAN_OPTIONS", asan);
    ASSERT_TRUE(waitForShown(title)) << tapdesk.output();
    // The same window, where the window system placed it.
    const kv::test::WindowArea shown = shownArea(title);
    ASSERT_EQ(QSize(shown.width, shown.height), measured) << "tapdesk's window is not the one measured";
    const QPoint origin(shown.x, shown.y);

    const std::string defaultCalibration = R"("kind":"request","code":1,)";
    const std::string rawPoint = R"("kind":"request","code":9,)";
    touch(unitsAt(origin + tab));
    touch(unitsAt(origin + button));
    ASSERT_TRUE(kv::test::waitFor([&] { return logCount(defaultCalibration) == 1; })) << log();
    ASSERT_TRUE(waitForShown("Calibration")) << tapdesk.output();
    expectWholeScreen("Calibration");
    for (int step = 0; step < kCalibTargetCount; ++step) {
        // A hand takes a moment between targets: the window takes touches 900 ms apart.
        if (step) sim->send("wait 1000");
        touch(kTargets[size_t(step)]);
        ASSERT_TRUE(kv::test::waitFor([&] { return logCount(rawPoint) == step + 1; }))
            << "target " << step << " not taken\n"
            << log();
    }
    // The fourth touch stores the bytes, then hands them to the driver.
    ASSERT_TRUE(kv::test::waitFor([&] { return logCount(R"("kind":"request","code":2,)") == 1; })) << log();
    EXPECT_EQ(text(reg::kCfgY2), "F9H");
    EXPECT_EQ(text(reg::kCfgX1), "06H");
    EXPECT_EQ(text(reg::kCfgX2), "FAH");
    EXPECT_EQ(text(reg::kCfgY1), "07H");
    EXPECT_TRUE(controllerHas("40=06 50=07 60=FA 70=F9")) << sim->output();

    // OK from outside: tapdesk applies and ends.
    EXPECT_EQ(run("kvwin", {"post", "TMainForm", "Korvalen Control Panel", "1135"}), 0);
    EXPECT_EQ(tapdesk.wait(), 0) << tapdesk.output();
}

}  // namespace kv::panel::test
