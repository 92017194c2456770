// The Setting tab's live controls and the port fields' rules, after a normal start-up.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "common/value_names.h"
#include "panel/app/globals.h"
#include "panel/app/run_panel.h"
#include "panel/app/tests/panel_fixture.h"
#include "panel/app/vcl_controls.h"
#include "platform/win32/win32.h"

namespace kv::panel::test {
namespace {

using registry::Hive;

constexpr int kSettingTab = 2;  // Configure, Calibrate, Setting, Draw, About

// One left click on the shown window at a chosen event time. Press and release take the window
// system's path: the window, QGuiApplication (which turns the second press of a quick pair into
// a double-click event) and the widget under the pointer.
void clickAt(QWidget* w, QPoint pos, int timeMs) {
    QWidget* top = w->window();
    const QPoint at = w->mapTo(top, pos);
    QTest::lastMouseTimestamp = timeMs - 1;  // the press is stamped timeMs
    QTest::mousePress(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

class LiveControls : public PanelTest {
protected:
    void SetUp() override {
        installDefaults();
        setFlag(reg::kIsCursorOffset, true);
        openMainForm();
    }
    QString mouseText(const char* name) {
        auto v = value(Hive::CurrentUser, reg::kMouseKey, name);
        return v ? QString::fromStdString(registry::textOf(*v)) : QString();
    }
};

TEST_F(LiveControls, SpeedTrackbarSetsTheDoubleClickTimeAtOnce) {
    struct Case {
        int position;
        unsigned ms;
    } cases[] = {{100, 900}, {900, 100}, {650, 350}};
    for (const Case& c : cases) {
        form().TrackBar1->setValue(c.position);
        EXPECT_EQ(win32::GetDoubleClickTime(), c.ms);
        EXPECT_EQ(mouseText(reg::kDoubleClickSpeed), QString::number(c.ms));
    }
}

TEST_F(LiveControls, AreaTrackbarSetsWidthAndHeightAtOnce) {
    form().TrackBar2->setValue(35);
    EXPECT_EQ(win32::doubleClickWidth(), 35);
    EXPECT_EQ(win32::doubleClickHeight(), 35);
    EXPECT_EQ(mouseText(reg::kDoubleClickWidth), "35");
    EXPECT_EQ(mouseText(reg::kDoubleClickHeight), "35");
}

TEST_F(LiveControls, UserMovingTheTrackbarWithTheKeyboardRunsTheHandler) {
    form().show();
    form().TrackBar1->setFocus();
    QTest::keyClick(form().TrackBar1, Qt::Key_End);
    EXPECT_EQ(win32::GetDoubleClickTime(), 100u);
}

TEST_F(LiveControls, JogStopsOnePixelInsideThePanel) {
    struct Case {
        const char* button;
        void (TMainForm::*mouseDown)();
        QPoint end;
        int offsetX, offsetY;
    } cases[] = {
        {"right", &TMainForm::btnRightMouseDown, {88, 35}, 44, 0},
        {"left", &TMainForm::btnLeftMouseDown, {1, 35}, -43, 0},
        {"up", &TMainForm::btnUpMouseDown, {44, 1}, 0, -34},
        {"down", &TMainForm::btnDownMouseDown, {44, 70}, 0, 35},
    };
    ASSERT_EQ(form().Panel2->size(), QSize(100, 90));
    ASSERT_EQ(form().movecur->size(), QSize(11, 19));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        CursorOffsetX = CursorOffsetY = 0;
        form().movecur->move(44, 35);
        (form().*c.mouseDown)();
        EXPECT_TRUE(form().Timer1->isActive());
        for (int i = 0; i < 200; ++i) form().Timer1Timer();  // held long past the edge
        EXPECT_EQ(form().movecur->pos(), c.end);
        EXPECT_EQ(CursorOffsetX, c.offsetX);
        EXPECT_EQ(CursorOffsetY, c.offsetY);
        EXPECT_EQ(form().Timer1->interval(), 50);
        EXPECT_TRUE(form().Timer1->isActive());  // a blocked step leaves the timer running
        form().btnUpMouseUp();
        EXPECT_FALSE(form().Timer1->isActive());
        EXPECT_EQ(form().Timer1->interval(), 300);
    }
    EXPECT_EQ(form().backcur->pos(), QPoint(44, 35));
}

TEST_F(LiveControls, ShortPressMakesOneStep) {
    form().show();
    QTest::mousePress(form().btnRight, Qt::LeftButton);
    QTest::mouseRelease(form().btnRight, Qt::LeftButton);
    // Steps after the first come only from the repeat timer: stopped, it makes no more.
    ASSERT_FALSE(form().Timer1->isActive());
    QCoreApplication::processEvents();
    EXPECT_EQ(CursorOffsetX, 1);
    EXPECT_EQ(JogDirection, 2);
    EXPECT_EQ(form().movecur->pos(), QPoint(45, 35));
    EXPECT_FALSE(form().Timer1->isActive());
}

TEST_F(LiveControls, HeldButtonRepeatsUntilReleased) {
    form().show();
    QTest::mousePress(form().btnDown, Qt::RightButton);  // any mouse button
    const QDeadlineTimer deadline(20000);
    while (CursorOffsetY < 4 && !deadline.hasExpired()) QTest::qWait(20);
    QTest::mouseRelease(form().btnDown, Qt::RightButton);
    EXPECT_GE(CursorOffsetY, 4);
    EXPECT_EQ(form().Timer1->interval(), 300);
    const int stopped = CursorOffsetY;
    ASSERT_FALSE(form().Timer1->isActive());  // the only source of further steps
    QCoreApplication::processEvents();
    EXPECT_EQ(CursorOffsetY, stopped);
}

TEST_F(LiveControls, DisabledJogButtonsIgnorePresses) {
    form().show();
    form().cbCursorOffset->setChecked(false);
    QTest::mousePress(form().btnLeft, Qt::LeftButton);
    QTest::mouseRelease(form().btnLeft, Qt::LeftButton);
    EXPECT_EQ(CursorOffsetX, 0);
    EXPECT_FALSE(form().Timer1->isActive());
}

TEST_F(LiveControls, UncheckingCursorOffsetKeepsTheOffset) {
    form().btnRightMouseDown();
    form().btnUpMouseUp();
    form().cbCursorOffset->setChecked(false);
    for (QPushButton* b : {form().btnUp, form().btnRight, form().btnDown, form().btnLeft})
        EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(CursorOffsetX, 1);
    EXPECT_EQ(form().movecur->pos(), QPoint(45, 35));
}

TEST_F(LiveControls, UserDefineSwitchesBetweenTheComboAndTheFields) {
    TMainForm& f = form();
    f.cbUserDefine->setChecked(true);
    EXPECT_FALSE(f.ComboBox1->isEnabled());
    EXPECT_TRUE(f.IRQ->isEnabled());
    EXPECT_TRUE(f.PORT->isEnabled());
    EXPECT_EQ(f.IRQ->text(), "4");  // texts stay
    f.cbUserDefine->setChecked(false);
    EXPECT_TRUE(f.ComboBox1->isEnabled());
    EXPECT_FALSE(f.IRQ->isEnabled());
    EXPECT_FALSE(f.PORT->isEnabled());
}

TEST_F(LiveControls, BeepSoundEnablesLongBeepWithoutChangingIt) {
    TMainForm& f = form();
    f.cbSound->setChecked(true);
    EXPECT_TRUE(f.cbLongBeep->isEnabled());
    f.cbLongBeep->setChecked(true);
    f.cbSound->setChecked(false);
    EXPECT_FALSE(f.cbLongBeep->isEnabled());
    EXPECT_TRUE(f.cbLongBeep->isChecked());
}

TEST_F(LiveControls, ChoosingAPortFillsItsFields) {
    TMainForm& f = form();
    f.show();
    f.ComboBox1->setCurrentIndex(1);
    emit f.ComboBox1->activated(1);  // what the drop-down list sends for a user's choice
    EXPECT_EQ(f.IRQ->text(), "3");
    EXPECT_EQ(f.PORT->text(), "2F8H");
    // Selecting by index from code raises no change event.
    setItemIndex(f.ComboBox1, 0);
    EXPECT_EQ(f.IRQ->text(), "3");
    EXPECT_TRUE(shown.empty());
}

TEST_F(LiveControls, TypedPortNameFailsWithListIndexOutOfBounds) {
    TMainForm& f = form();
    f.show();
    f.ComboBox1->setFocus();
    f.ComboBox1->lineEdit()->selectAll();
    QTest::keyClicks(f.ComboBox1->lineEdit(), "X");
    EXPECT_EQ(f.ComboBox1->currentText(), "X");
    EXPECT_EQ(ItemIndex(f.ComboBox1), -1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, "List index out of bounds.");
    EXPECT_EQ(shown.back().caption, "Korvalen Control Panel");
    EXPECT_EQ(f.IRQ->text(), "4");  // the fields stay as they were
    EXPECT_EQ(f.PORT->text(), "3F8H");
}

// The double-click tests run with the program's hooks, so that Qt's own double-click time is
// the system's as in tapdesk.
class TestArea : public LiveControls {
protected:
    void SetUp() override {
        LiveControls::SetUp();
        installSystemHooks();
        TMainForm& f = form();
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        f.PageControl1->setCurrentIndex(kSettingTab);
        ASSERT_TRUE(f.GIFImage1->isVisible());
    }
    void TearDown() override { removeSystemHooks(); }
};

TEST_F(LiveControls, TestAreaAnimationStartsWhenTheSettingTabIsFirstShown) {
    TMainForm& f = form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    EXPECT_TRUE(f.GIFImage1Animate());
    EXPECT_EQ(f.GIFImage1Movie()->state(), QMovie::NotRunning) << "not seen yet";
    EXPECT_EQ(f.GIFImage1Movie()->loopCount(), 0);  // played once, no looping
    f.PageControl1->setCurrentIndex(kSettingTab);
    EXPECT_EQ(f.GIFImage1Movie()->state(), QMovie::Running);
}

TEST_F(TestArea, DoubleClickTogglesTheAnimationAndAThirdClickStartsANewPair) {
    TMainForm& f = form();
    ASSERT_TRUE(f.GIFImage1Animate());
    EXPECT_EQ(f.GIFImage1Movie()->state(), QMovie::Running);
    clickAt(f.GIFImage1, {20, 20}, 100000);
    clickAt(f.GIFImage1, {20, 20}, 100080);
    EXPECT_FALSE(f.GIFImage1Animate());
    EXPECT_EQ(f.GIFImage1Movie()->state(), QMovie::NotRunning);
    clickAt(f.GIFImage1, {20, 20}, 100160);
    EXPECT_FALSE(f.GIFImage1Animate());
    clickAt(f.GIFImage1, {20, 20}, 100240);
    EXPECT_TRUE(f.GIFImage1Animate());
    EXPECT_EQ(f.GIFImage1Movie()->state(), QMovie::Running);
}

// Two clicks toggle the animation exactly when they are a double click by the time and area
// that the trackbars just set, however Qt itself classed the second press.
TEST_F(TestArea, DoubleClickFollowsTheTrackbarsTimeAndArea) {
    struct Case {
        const char* what;
        int speedPosition;  // double-click time 1000 - position
        int areaPosition;   // width and height of the double-click rectangle
        int dx;             // second click beside the first
        int gapMs;
        bool doubleClick;
    } cases[] = {
        {"same spot, quick, slowest speed", 100, 50, 0, 80, true},
        {"same spot, quick, small area", 100, 10, 0, 80, true},
        {"10 px apart, large area", 100, 50, 10, 80, true},
        {"inside a small area", 100, 10, 4, 80, true},
        {"outside a small area", 100, 10, 6, 80, false},
        {"inside a large area", 100, 90, 44, 80, true},
        {"outside a large area", 100, 90, 46, 80, false},
        {"just inside the slowest time", 100, 50, 0, 900, true},
        {"just after the slowest time", 100, 50, 0, 901, false},
        {"inside the fastest time", 900, 50, 0, 100, true},
        {"too slow for the fastest time", 900, 50, 0, 101, false},
        {"middle speed, slow pair", 500, 50, 0, 700, false},
    };
    TMainForm& f = form();
    int t = 200000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        f.TrackBar1->setValue(c.speedPosition);
        f.TrackBar2->setValue(c.areaPosition);
        f.setGIFImage1Animate(true);
        t += 10000;  // far from the previous case's clicks
        clickAt(f.GIFImage1, {10, 10}, t);
        clickAt(f.GIFImage1, {10 + c.dx, 10}, t + c.gapMs);
        EXPECT_EQ(f.GIFImage1Animate(), !c.doubleClick);
    }
}

}  // namespace
}  // namespace kv::panel::test
