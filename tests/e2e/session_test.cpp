// A newcomer's session, end to end: the machine root as scripts/run.sh sets it up (kvreg install
// and the COM1 port), touchsim playing a 3509 on COM1, kvd as built, and the real main window
// driven through Detect, Initial, a four-touch calibration, the draw test and Cancel. Then the
// real tapdesk program, asked by window message to apply its settings and end.
#include <QApplication>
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
#include "panel/calib/driver_device.h"
#include "panel/drawtest/draw_state.h"
#include "panel/drawtest/drawform.h"
#include "panel/drawtest/paintbox.h"
#include "platform/machine/machine_root.h"
#include "platform/win32/win32.h"
#include "tests/e2e/session_fixture.h"
#include "tests/support/modal_windows.h"

namespace kv::panel::test {
namespace {

namespace fs = std::filesystem;
using kv::test::ChildProcess;
using kv::test::waitFor;

using kv::test::kInitSuccess;

class Session : public SessionTest {
protected:
    // A touch on the glass; returns once the driver has taken the release.
    void touch(int x, int y) {
        const int released = logCount(R"("flags":4,)");
        sim->send("down " + std::to_string(x) + " " + std::to_string(y));
        sim->send("up");
        EXPECT_TRUE(waitFor([&] { return logCount(R"("flags":4,)") > released; })) << log();
    }
    // Runs body once the modal window that open() shows is up.
    static void whileModal(const std::function<void()>& open, const std::function<void()>& body) {
        kv::test::withModalWindow(open, [&](QWidget*) { body(); });
    }
};

TEST_F(Session, DetectInitialCalibrationDrawAndCancel) {
    startSystem();
    ASSERT_EQ(logCount(kInitSuccess), 1) << log();

    TMainForm& f = openMainForm();
    ASSERT_FALSE(Terminated()) << shownTexts().join(QLatin1Char('|')).toStdString();
    f.createCalibForm();
    f.show();

    // Detect: the driver runs, so it re-initialises the controller and the window shows its findings.
    f.btnDetect->click();
    EXPECT_EQ(f.szStatus->text(), QStringLiteral("Loaded"));
    EXPECT_EQ(f.szControllerType->text(), QStringLiteral("3509"));
    EXPECT_EQ(f.szBaudRate->text(), QStringLiteral("19200"));
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(f.PORT->text(), QStringLiteral("3F8H"));

    // Initial: nothing calibrated yet, so the controller gets the default calibration.
    kv::test::ModalWindowCloser errorWindows;
    f.btnInitial->click();
    errorWindows.stop();
    EXPECT_EQ(errorWindows.closed(), 0) << log();
    EXPECT_EQ(text(reg::kVxdInit).substr(0, 7), "Success");
    EXPECT_TRUE(controllerHas("40=03 50=03 60=FC 70=FC")) << sim->output();

    // Calibration: TOP, RIGHT, BOTTOM, LEFT, each a touch on the glass that the window sees as a
    // click (the pointer itself moves in kvd, not in this offscreen window).
    struct Touch {
        int x, y;
    };
    const Touch targets[4] = {{512, 20}, {1000, 512}, {512, 990}, {30, 512}};
    whileModal([&] { f.btnCalibration->click(); },
               [&] {
                   for (const Touch& t : targets) {
                       touch(t.x, t.y);
                       now += 1000;
                       QTest::mouseClick(CalibForm, Qt::LeftButton, {}, QPoint(100, 100));
                   }
               });
    EXPECT_FALSE(CalibForm->isVisible());
    EXPECT_EQ(text(reg::kCfgX1), "21H");
    EXPECT_EQ(text(reg::kCfgX2), "E5H");
    EXPECT_EQ(text(reg::kCfgY1), "17H");
    EXPECT_EQ(text(reg::kCfgY2), "DBH");
    EXPECT_EQ(value(reg::kY2)->data, (std::vector<uint8_t>{0x00, 0xDB}));
    EXPECT_TRUE(controllerHas("40=21 50=17 60=E5 70=DB")) << sim->output();

    // Draw: two more touches; a click in the window shows the driver's counters.
    const uint32_t downsBefore = penDowns();
    QStringList counters;
    whileModal([&] { f.btnDraw->click(); },
               [&] {
                   auto* draw = qobject_cast<TDrawForm*>(QApplication::activeModalWidget());
                   ASSERT_NE(draw, nullptr);
                   QObject::connect(draw->PaintBox1(), &TPaintBox::textDrawn,
                                    [&](int x, int, const QString& s) {
                                        if (x == kCounterX) counters << s;
                                    });
                   touch(300, 300);
                   touch(700, 600);
                   QTest::mouseClick(draw->PaintBox1(), Qt::LeftButton, {}, QPoint(50, 50));
                   draw->close();
               });
    EXPECT_TRUE(counters.contains(QStringLiteral("PenDown : %1").arg(downsBefore + 2)))
        << counters.join(QLatin1Char('|')).toStdString() << " after " << downsBefore;

    // Cancel: the calibration of this run is undone in the registry and in the controller.
    f.btnCancel->click();
    EXPECT_TRUE(Terminated());
    EXPECT_FALSE(value(reg::kCfgX1).has_value()) << "absent at start-up, so removed again";
    EXPECT_EQ(value(reg::kX2)->data, (std::vector<uint8_t>{0x00, 0xFC}));
    EXPECT_TRUE(controllerHas("40=03 50=03 60=FC 70=FC")) << sim->output();
    EXPECT_EQ(logCount(R"({"kind":"restart"})"), 0) << log();
}

// The real program: started offscreen on the root, asked by window message 1135 to apply its
// settings, it stores them, tells the driver and ends.
TEST_F(Session, TapdeskAppliesWhenAskedAndEnds) {
    startSystem();
    ASSERT_FALSE(value(reg::kCfgDKSpeed).has_value());
    const int optionRequests = logCount(R"("kind":"request","code":7,)");
    ChildProcess tapdesk(kv::test::binDir() / "tapdesk", {}, root.path() / "tapdesk.out");
    std::string out;
    ASSERT_TRUE(waitFor([&] {
        return kv::test::runProgram(kv::test::binDir() / "kvwin",
                                    {"find", "TMainForm", "Korvalen Control Panel"}, out) == 0;
    })) << tapdesk.output();
    EXPECT_EQ(run("kvwin", {"post", "TMainForm", "Korvalen Control Panel", "1135"}), 0);
    EXPECT_EQ(tapdesk.wait(), 0) << tapdesk.output();
    EXPECT_EQ(text(reg::kCfgCom), "COM1");
    EXPECT_TRUE(value(reg::kCfgDKSpeed).has_value());  // the Setting tab's values were stored
    EXPECT_EQ(logCount(R"("kind":"request","code":7,)"), optionRequests + 1) << log();
    EXPECT_EQ(logCount(R"({"kind":"restart"})"), 0) << log();
}

}  // namespace
}  // namespace kv::panel::test
