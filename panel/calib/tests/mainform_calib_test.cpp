// The main window's Calibration, Initial and Draw buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "common/control_codes.h"
#include "common/records.h"
#include "common/value_names.h"
#include "panel/app/globals.h"
#include "panel/app/tests/panel_fixture.h"
#include "panel/calib/calibform.h"
#include "panel/calib/calibration_state.h"
#include "panel/calib/tests/fake_driver.h"
#include "panel/drawtest/drawform.h"
#include "platform/win32/win32.h"
#include "tests/support/modal_windows.h"
#include "tests/support/seam_guard.h"

namespace kv::panel {
namespace {

using Bytes = std::vector<uint8_t>;

// Each test starts from a cleared calibration state, default settings and a main window with its
// calibration window made; the fake driver answers the device requests, the tick count is whatever
// now holds, and beeps go nowhere.
class MainFormButtons : public test::PanelTest {
protected:
    void SetUp() override {
        calibrationState() = {};
        installDefaults();
        openMainForm();
        form().createCalibForm();
    }
    // The tick count moves 1000 on before each touch, and the click lands on a fixed spot: the
    // point the window takes is the raw point the fake driver replies with.
    void touch(uint16_t rawX, uint16_t rawY) {
        now += 1000;
        driver.setRawPoint(rawX, rawY);
        QTest::mouseClick(CalibForm, Qt::LeftButton, {}, QPoint(100, 100));
    }

    kv::test::FakeDriver driver;
    uint32_t now = 50000;
    kv::test::SeamGuard clock{win32::setTickCountSource, [this] { return now; }};
    kv::test::SeamGuard silence{win32::setBeepSink, [](win32::UINT) {}};
};

TEST_F(MainFormButtons, ACompletedCalibrationSwitchesTheCursorOffsetOffEverywhere) {
    form().cbCursorOffset->setChecked(true);
    ASSERT_TRUE(form().btnUp->isEnabled());
    CursorOffsetX = 5;
    CursorOffsetY = -3;
    setFlag(reg::kIsCursorOffset, true);

    // The touches run from the event loop once btnCalibrationClick has opened its modal run, which
    // ends after the fourth touch.
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < 4; ++i) touch(0x80, 0x80);
    });
    form().btnCalibrationClick();

    EXPECT_FALSE(form().cbCursorOffset->isChecked());
    for (QPushButton* jog : {form().btnUp, form().btnRight, form().btnDown, form().btnLeft})
        EXPECT_FALSE(jog->isEnabled());
    auto stored = value(reg::kIsCursorOffset);
    ASSERT_TRUE(stored);
    // The stored flag is four zero bytes, a 32-bit false.
    EXPECT_EQ(stored->data, (Bytes{0, 0, 0, 0}));
    // The record carries "off" and the offsets as they are: 65535 div 800 = 81, div 600 = 109.
    const auto record = encodeCursorOffset(CursorOffset{0, 0, 81 * 5, 1, 109 * 3});
    // The cursor-offset request carries the switch off while the offsets keep their values, and it
    // is the last request, after the calibration itself.
    EXPECT_EQ(driver.last(CTL_SET_CURSOR_OFFSET).in, Bytes(record.begin(), record.end()));
    EXPECT_EQ(CursorOffsetX, 5);
    EXPECT_EQ(driver.codes().back(), CTL_SET_CURSOR_OFFSET);
}

// Escape after one touch cancels the run: the calibration request is still the last one sent, so
// no cursor-offset request follows, and the checkbox stays on.
TEST_F(MainFormButtons, ACancelledCalibrationLeavesTheCursorOffsetAlone) {
    form().cbCursorOffset->setChecked(true);
    QTimer::singleShot(0, [&] {
        touch(0x80, 0x80);
        QTest::keyClick(CalibForm, Qt::Key_Escape);
    });
    form().btnCalibrationClick();
    EXPECT_TRUE(form().cbCursorOffset->isChecked());
    EXPECT_EQ(driver.codes().back(), CTL_SET_CALIBRATION);
}

// With QuietInitial set a Fail report brings no error window; cleared, it brings exactly one. The
// driver gets a re-initialise request both times.
TEST_F(MainFormButtons, InitialFollowsQuietInitial) {
    setText(reg::kVxdInit, "Fail");
    kv::test::ModalWindowCloser errorWindows;
    QuietInitial = true;
    form().btnInitialClick();
    EXPECT_EQ(errorWindows.closed(), 0);
    QuietInitial = false;
    form().btnInitialClick();
    EXPECT_EQ(errorWindows.closed(), 1);
    EXPECT_EQ(driver.codes(), (std::vector<uint32_t>{CTL_REINITIALIZE, CTL_REINITIALIZE}));
}

// The draw window is modal and its E1 action ends it; once closed it no longer exists as a child
// of the main window.
TEST_F(MainFormButtons, DrawOpensAFullScreenWindowUntilExit) {
    bool fullScreen = false;
    kv::test::withModalWindow([&] { form().btnDrawClick(); },
                              [&](QWidget* modal) {
                                  auto* draw = qobject_cast<TDrawForm*>(modal);
                                  ASSERT_NE(draw, nullptr);
                                  fullScreen = draw->geometry() == draw->screen()->geometry();
                                  draw->E1->trigger();
                              });
    EXPECT_TRUE(fullScreen);
    EXPECT_EQ(form().findChildren<TDrawForm*>().size(), 0);  // destroyed after it closed
}

// No kvd serves the machine root and no stand-in replaces the device file: the open really fails.
class MainFormWithoutKvd : public test::PanelTest {
protected:
    // The window is shown and the Calibrate tab is picked with a real click, so the buttons are
    // visible and pressed as a user would press them.
    void SetUp() override {
        calibrationState() = {};
        installDefaults();
        TMainForm& f = openMainForm();
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        f.createCalibForm();
        // The user picks the Calibrate tab.
        int calibrate = 0;
        // The Calibrate tab is the page holding btnInitial, found by search rather than by a fixed
        // index.
        while (calibrate < f.PageControl1->count() &&
               !f.PageControl1->widget(calibrate)->isAncestorOf(f.btnInitial))
            ++calibrate;
        QTabBar* tabs = f.PageControl1->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(calibrate).center());
        ASSERT_EQ(f.PageControl1->currentIndex(), calibrate);
        ASSERT_TRUE(f.btnInitial->isVisible());
    }
};

TEST_F(MainFormWithoutKvd, InitialSaysSoAndCalibrationDoesNotStart) {
    TMainForm& f = form();
    ASSERT_TRUE(f.btnInitial->isEnabled());
    kv::test::ModalWindowCloser windows;  // counts any window that opens: none may

    QTest::mouseClick(f.btnInitial, Qt::LeftButton);
    // The failed open shows exactly one message, the driver-load text.
    EXPECT_EQ(shownTexts(),
              QStringList{QStringLiteral("Can't load driver correctly !\nSystem may need reboot.")});

    f.cbCursorOffset->setChecked(true);
    setFlag(reg::kIsCursorOffset, true);
    QTest::mouseClick(f.btnCalibration, Qt::LeftButton);  // a started run would not return until closed
    EXPECT_EQ(windows.closed(), 0);
    EXPECT_EQ(shownTexts().size(), 1);  // no message for Calibration
    EXPECT_TRUE(f.cbCursorOffset->isChecked());
    // No calibration is written and the cursor-offset flag keeps the 1 stored before the click.
    EXPECT_FALSE(value(reg::kCfgX1));
    EXPECT_EQ(value(reg::kIsCursorOffset)->data, (Bytes{1, 0, 0, 0}));
}

}  // namespace
}  // namespace kv::panel
