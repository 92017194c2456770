// The calibration window driven by touches, as the Calibration button runs it.
#include "panel/calib/calibform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "common/control_codes.h"
#include "common/messages.h"
#include "common/records.h"
#include "panel/app/application.h"
#include "panel/calib/calibration_run.h"
#include "panel/calib/tests/calib_fixture.h"
#include "panel/forms/ui_calibform.h"
#include "platform/winmsg/window_messages.h"
#include "tests/support/modal_windows.h"
#include "tests/support/seam_guard.h"

namespace kv::panel {
namespace {

using Bytes = std::vector<uint8_t>;

// One TCalibForm per test, reused across several runs within a test, as the main window reuses its
// single instance.
class CalibrationWindow : public test::CalibFixture {
protected:
    // A release somewhere on the window, `after` ms after the previous one.
    void touch(uint16_t rawX, uint16_t rawY, uint32_t after = 1000) {
        // Time moves before the touch, so the default 1000 ms always clears the 900 ms interval;
        // the high bytes reach the driver but recordTouch keeps only the low ones.
        now += after;
        driver.setRawPoint(rawX, rawY);
        // Sends press and release at a point away from Cancel, so it counts as a calibration
        // touch.
        QTest::mouseClick(&form, Qt::LeftButton, {}, QPoint(100, 100));
    }
    int rawPointRequests() const {
        // One raw-point request is made for each accepted touch that reached the driver.
        return int(std::count_if(driver.requests.begin(), driver.requests.end(),
                                 [](const auto& r) { return r.code == CTL_GET_RAW_POINT; }));
    }
    Ui::TCalibForm& ui() { return *form.ui(); }
    // Runs the calibration as the Calibration button does, with body acting inside the window once
    // it shows; whether the run completed.
    bool calibrate(const std::function<void()>& body) {
        bool completed = false;
        // The run's result is captured inside the modal call, while body acts once the window
        // shows.
        kv::test::withModalWindow([&] { completed = runCalibration(form); }, [&](QWidget*) { body(); });
        return completed;
    }

    TCalibForm form;
};

TEST_F(CalibrationWindow, CompletedRunStoresBothFormsAndLoadsTheNewBytes) {
    // Sampled inside the run, because the cursor must be restored once ShowModal returns.
    bool pointerHidden = false;
    const bool completed = calibrate([&] {
        pointerHidden =
            QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BlankCursor;
        touch(0x310, 0x110);  // TOP: raw Y 10h -> Y1 13h (high bytes ignored)
        touch(0x2F0, 0x000);  // RIGHT: raw X F0h -> X2 EDh
        touch(0x000, 0x3E8);  // BOTTOM: raw Y E8h -> Y2 E5h
        touch(0x10C, 0x000);  // LEFT: raw X 0Ch -> X1 0Fh
    });
    EXPECT_TRUE(completed);

    EXPECT_TRUE(pointerHidden);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Cancelled);
    // One default-calibration request, four raw points, then the new bytes loaded once after the
    // last touch.
    EXPECT_EQ(driver.codes(),
              (std::vector<uint32_t>{CTL_DEFAULT_CALIBRATION, CTL_GET_RAW_POINT, CTL_GET_RAW_POINT,
                                     CTL_GET_RAW_POINT, CTL_GET_RAW_POINT, CTL_SET_CALIBRATION}));
    // The request order is X1, X2, Y1, Y2 while the touches came Y1, X2, Y2, X1: each byte lands
    // at its target's index.
    EXPECT_EQ(driver.last(CTL_SET_CALIBRATION).in, (Bytes{0x0F, 0xED, 0x13, 0xE5, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(driver.last(CTL_GET_RAW_POINT).outSize, 10u);
    EXPECT_EQ(driver.opens, 5);  // code 1 alone, then one opening per touch
    EXPECT_EQ(driver.closes, driver.opens);
    // One beep for each accepted touch.
    EXPECT_EQ(beeps, 4);
    EXPECT_EQ(lastBeep, 0xFFFFFFFFu);
    // The step wraps back to 0 after the fourth touch, so the next run starts at TOP.
    EXPECT_EQ(calibrationState().CalibStep, 0);

    auto reg = korvalenKey();
    // Both stored forms come from one byte: a %02XH text and a two-byte image whose first byte is
    // zero.
    EXPECT_EQ(reg->ReadString(reg::kCfgX1), "0FH");
    EXPECT_EQ(reg->ReadString(reg::kCfgX2), "EDH");
    EXPECT_EQ(reg->ReadString(reg::kCfgY1), "13H");
    EXPECT_EQ(reg->ReadString(reg::kCfgY2), "E5H");
    EXPECT_EQ(reg->ReadBytePair(reg::kX1), (std::array<uint8_t, 2>{0x00, 0x0F}));
    EXPECT_EQ(reg->ReadBytePair(reg::kX2), (std::array<uint8_t, 2>{0x00, 0xED}));
    EXPECT_EQ(reg->ReadBytePair(reg::kY1), (std::array<uint8_t, 2>{0x00, 0x13}));
    EXPECT_EQ(reg->ReadBytePair(reg::kY2), (std::array<uint8_t, 2>{0x00, 0xE5}));
}

TEST_F(CalibrationWindow, TargetsSitAtTheScreenEdgesAndFollowTheTouches) {
    struct Seen {
        QPoint dot;
        QLabel* image;
        QString caption;
    };
    std::vector<Seen> seen;
    auto look = [&] {
        QLabel* shown = nullptr;
        // A second visible picture resets shown to null, so a look records a picture only when
        // exactly one shows.
        for (QLabel* l : {ui().TopImage, ui().RightImage, ui().DownImage, ui().LeftImage})
            if (l->isVisible()) shown = shown ? nullptr : l;  // exactly one picture
        seen.push_back({ui().CircleShape->pos(), shown, ui().StatusLabel->text()});
    };
    calibrate([&] {
        look();
        // The first look plus three touches cover four targets; Escape ends the run before a
        // fourth touch.
        for (int i = 0; i < 3; ++i) {
            touch(0x80, 0x80);
            look();
        }
        QTest::keyClick(&form, Qt::Key_Escape);
    });

    // outerSize(800) and outerSize(600) give 808x608, the size for which the layout test computes
    // these same dot positions.
    ASSERT_EQ(form.size(), QSize(800, 600));  // the offscreen screen
    ASSERT_EQ(seen.size(), 4u);
    const QPoint dots[4] = {{402, 1}, {795, 299}, {402, 595}, {1, 299}};
    QLabel* images[4] = {ui().TopImage, ui().RightImage, ui().DownImage, ui().LeftImage};
    const char* captions[4] = {"TOP", "RIGHT", "BOTTOM", "LEFT"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].dot, dots[i]) << i;
        EXPECT_EQ(seen[i].image, images[i]) << i;
        EXPECT_EQ(seen[i].caption, captions[i]);
    }
    // The same TOP picture position as the layout test gives for 808x608.
    EXPECT_EQ(ui().TopImage->pos(), QPoint(367, 32));
    EXPECT_EQ(ui().CircleShape->size(), QSize(5, 5));
}

TEST_F(CalibrationWindow, TouchesWithin900MsOfTheLastAcceptedOneAreIgnored) {
    calibrate([&] {
        touch(0x80, 0x80);       // accepted
        touch(0x80, 0x80, 899);  // ignored
        touch(0x80, 0x80, 1);    // 900 ms after the accepted one
        touch(0x80, 0x80, 500);  // ignored
        touch(0x80, 0x80, 400);  // 900 ms after the accepted one, 400 after the ignored one
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    // Only three touches passed the interval, each giving one raw-point request and one beep.
    EXPECT_EQ(rawPointRequests(), 3);
    EXPECT_EQ(beeps, 3);
}

TEST_F(CalibrationWindow, TheIntervalSpansTheTickCountWrap) {
    // 256 ms before the 32-bit tick count wraps.
    now = 0xFFFFFF00u;
    // Set 5000 ms back so the first touch is accepted.
    calibrationState().LastTouchTick = now - 5000;
    calibrate([&] {
        touch(0x80, 0x80, 0);      // accepted just before the wrap
        touch(0x80, 0x80, 0x200);  // 512 ms later, after the wrap: ignored
        touch(0x80, 0x80, 0x200);  // 1024 ms after the accepted one
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    // The first and third touches are accepted; the second fails on the unsigned difference of
    // 512.
    EXPECT_EQ(rawPointRequests(), 2);
}

struct CancelCase {
    const char* name;
    bool stored;     // Cfg_ texts present
    bool viaButton;  // a touch on Cancel, else Escape
};

class CancelDuringThirdTarget : public CalibrationWindow, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelDuringThirdTarget, LoadsTheStoredBytesStoresNothingAndStartsAgainAtTop) {
    const CancelCase& c = GetParam();
    // With stored texts, the cancel reloads these bytes instead of the 03h/FCh defaults.
    if (c.stored) storeTexts({"1AH", "E0H", "10H", "F2H"});
    const bool completed = calibrate([&] {
        touch(0x80, 0x40);
        touch(0x90, 0x80);
        now += 5000;  // a calibration touch would be accepted now
        if (c.viaButton)
            QTest::mouseClick(ui().btnCancel, Qt::LeftButton);
        else
            QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_FALSE(completed);

    EXPECT_TRUE(form.Cancelled);
    EXPECT_EQ(calibrationState().CalibStep, 0);
    EXPECT_EQ(rawPointRequests(), 2);  // the Cancel touch was no calibration point
    // Cancel loads the stored calibration back into the controller, which the run had switched to
    // full scale.
    EXPECT_EQ(driver.codes().back(), CTL_SET_CALIBRATION);
    // Without stored texts each byte falls back to its default: 03h for X1 and Y1, FCh for X2 and
    // Y2.
    const Bytes expected = c.stored ? Bytes{0x1A, 0xE0, 0x10, 0xF2, 0, 0, 0, 0, 0, 0}
                                    : Bytes{0x03, 0xFC, 0x03, 0xFC, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(driver.last(CTL_SET_CALIBRATION).in, expected);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        auto reg = korvalenKey();
        // A cancelled run writes no binary images and leaves the texts as they were.
        for (const char* pair : kCalibPairNames) EXPECT_FALSE(reg->ValueExists(pair)) << pair;
        EXPECT_EQ(reg->ValueExists(reg::kCfgY1), c.stored);
        if (c.stored) {
            EXPECT_EQ(reg->ReadString(reg::kCfgY1), "10H");
        }
    }

    // The next opening shows TOP.
    QString caption;
    bool topShown = false;
    // Same form and shared state: the step reset by the cancel shows TOP again.
    calibrate([&] {
        caption = ui().StatusLabel->text();
        topShown = ui().TopImage->isVisible() && !ui().DownImage->isVisible();
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_EQ(caption, "TOP");
    EXPECT_TRUE(topShown);
}

// The name field becomes the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Cases, CancelDuringThirdTarget,
                         ::testing::Values(CancelCase{"EscapeStored", true, false},
                                           CancelCase{"EscapeDefaults", false, false},
                                           CancelCase{"ButtonStored", true, true},
                                           CancelCase{"ButtonDefaults", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibrationWindow, WithoutTheDriverTheRunDoesNotStart) {
    // Opening fails, so runCalibration returns before ShowModal.
    driver.available = false;
    bool shown = false;
    // The single shot would see the window if it had been shown; hiding it keeps a shown modal
    // from blocking the test.
    QTimer::singleShot(0, [&] {
        shown = form.isVisible();
        if (shown) form.hide();
    });
    EXPECT_FALSE(runCalibration(form));
    // Runs the queued single shot after the call has returned.
    QApplication::processEvents();
    EXPECT_FALSE(shown);
    // Not even the default-calibration request is made.
    EXPECT_TRUE(driver.requests.empty());
}

TEST_F(CalibrationWindow, ATouchTheDriverCannotAnswerIsLostButRestartsTheInterval) {
    calibrate([&] {
        touch(0x80, 0x80);
        // The next touch finds no driver: no raw point, no beep, no step, yet its tick becomes the
        // start of the interval.
        driver.available = false;
        touch(0x80, 0x80);  // lost: no beep, no step
        driver.available = true;
        touch(0x80, 0x80, 899);  // within 900 ms of the lost touch
        // Still RIGHT, because this touch came within 900 ms of the lost one.
        EXPECT_EQ(ui().StatusLabel->text(), "RIGHT");
        // 899 + 1 = 900 ms after the lost touch, so it is accepted and moves on to BOTTOM.
        touch(0x80, 0x80, 1);
        EXPECT_EQ(ui().StatusLabel->text(), "BOTTOM");
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_EQ(beeps, 2);
    // The lost touch made no request, because the driver could not be opened.
    EXPECT_EQ(rawPointRequests(), 2);
}

TEST_F(CalibrationWindow, CancelWithoutTheDriverLeavesTheWindowOpen) {
    bool openAfterCancel = false;
    const bool completed = calibrate([&] {
        touch(0x80, 0x80);
        driver.available = false;
        // Without the driver the stored calibration cannot be loaded, so the window stays open,
        // though Cancelled is set and the step is reset.
        QTest::keyClick(&form, Qt::Key_Escape);
        QApplication::processEvents();
        openAfterCancel = form.isVisible();
        EXPECT_TRUE(form.Cancelled);
        EXPECT_EQ(calibrationState().CalibStep, 0);
        driver.available = true;
        // With the driver back, a second Escape ends the run.
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_FALSE(completed);
    EXPECT_TRUE(openAfterCancel);
    EXPECT_EQ(driver.codes().back(), CTL_SET_CALIBRATION);
}

TEST_F(CalibrationWindow, AWindowSystemCloseEndsTheRunAsCancelled) {
    const bool completed = calibrate([&] {
        touch(0x80, 0x80);
        // Cleared so that only the close itself can mark the run as cancelled.
        form.Cancelled = false;
        form.close();
    });
    EXPECT_FALSE(completed);
    EXPECT_EQ(calibrationState().CalibStep, 0);
    // The close reloads the defaults as Cancel does, since no texts are stored.
    EXPECT_EQ(driver.last(CTL_SET_CALIBRATION).in, (Bytes{0x03, 0xFC, 0x03, 0xFC, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CalibrationWindow, ARegistryErrorAtCancelIsShownAndTheWindowStaysOpen) {
    std::vector<ShownMessage> shown;
    // Every message box is recorded and answered OK at once, so the error shows without blocking.
    kv::test::SeamGuard responder(setMessageResponder, [&](const ShownMessage& m) {
        shown.push_back(m);
        return int(IDOK);
    });
    // An integer under a text's name makes the cancel's read fail.
    korvalenKey()->WriteInteger(reg::kCfgX1, 5);  // not a text
    bool openAfterError = false;
    calibrate([&] {
        QTest::keyClick(&form, Qt::Key_Escape);
        // Checked right after the Escape: the failed read leaves the window open.
        openAfterError = form.isVisible();
        // A readable text lets the second Escape load 20h and close.
        korvalenKey()->WriteString(reg::kCfgX1, "20H");
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_TRUE(openAfterError);
    // Only the failed read showed a message; the second Escape succeeded.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Invalid data type for 'Cfg_X1'.");
    EXPECT_EQ(driver.last(CTL_SET_CALIBRATION).in[0], 0x20);
}

class CalibrationFinish : public test::CalibFixture {
protected:
    void SetUp() override {
        CalibFixture::SetUp();
        // Starts on, so the test can see finishCalibration turn it off.
        korvalenKey()->WriteBool(reg::kIsCursorOffset, true);
        // A window with the monitor's class and caption records every message it receives.
        monitor = win32::registerWindow(kMonitorClass, kMonitorCaption,
                                        [this](uint32_t msg, win32::WPARAM w, win32::LPARAM l) {
                                            monitorMessages.push_back({msg, w, uint32_t(l)});
                                        });
    }
    std::unique_ptr<win32::RegisteredWindow> monitor;
    std::vector<std::array<uint32_t, 3>> monitorMessages;
};

TEST_F(CalibrationFinish, SwitchesTheOffsetOffStoresItAndTellsTheMonitor) {
    // The stored switch follows the first argument; the pixel values still reach the record.
    finishCalibration(false, 5, -3);
    EXPECT_FALSE(korvalenKey()->ReadBool(reg::kIsCursorOffset));
    // 65535 div 800 = 81, 65535 div 600 = 109; the offsets themselves travel along.
    const auto record = encodeCursorOffset(CursorOffset{0, 0, 81 * 5, 1, 109 * 3});
    EXPECT_EQ(driver.last(CTL_SET_CURSOR_OFFSET).in, Bytes(record.begin(), record.end()));
    EXPECT_EQ(monitorMessages, (std::vector<std::array<uint32_t, 3>>{{WM_SETTINGS_CHANGED, 0, 0}}));
}

TEST_F(CalibrationFinish, WithoutTheDriverTheRestIsDoneAllTheSame) {
    driver.available = false;
    finishCalibration(false, 5, -3);
    EXPECT_FALSE(korvalenKey()->ReadBool(reg::kIsCursorOffset));
    // No request is sent, yet the switch is stored and the monitor is told.
    EXPECT_TRUE(driver.requests.empty());
    EXPECT_EQ(monitorMessages.size(), 1u);
}

TEST_F(CalibrationFinish, NoMonitorIsNoError) {
    // Dropping the window leaves FindWindowA nothing to find.
    monitor.reset();
    EXPECT_NO_THROW(finishCalibration(false, 0, 0));
}

}  // namespace
}  // namespace kv::panel
