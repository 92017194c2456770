// Initial: the stored calibration sent with the re-initialise request, and the error window.
#include "panel/calib/initial.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common/control_codes.h"
#include "panel/app/application.h"
#include "panel/calib/errorform.h"
#include "panel/calib/tests/calib_fixture.h"
#include "panel/forms/ui_errorform.h"
#include "tests/support/seam_guard.h"

namespace kv::panel {
namespace {

using Bytes = std::vector<uint8_t>;

// Every test here counts error windows and captures message boxes instead of showing them; the
// responder answers IDOK, so runInitial never waits on a message.
class Initial : public test::CalibFixture {
protected:
    void SetUp() override {
        CalibFixture::SetUp();
        // Every error window that shows up is noted and closed with OK.
        watcher.setInterval(10);
        // The error window runs its own modal loop, so it is found by polling the top-level
        // widgets every 10 ms; seen keeps a window from being counted again in the ticks between
        // its OK click and its disappearance.
        QObject::connect(&watcher, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* form = qobject_cast<TErrorForm*>(w);
                    form && form->isVisible() && !seen.contains(form)) {
                    seen.append(form);
                    ++errorWindows;
                    QTest::mouseClick(form->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
                }
        });
        watcher.start();
    }
    // A null text leaves the value absent, which the Missing case needs.
    void setVxdInit(const char* text) {
        if (text) korvalenKey()->WriteString(reg::kVxdInit, text);
    }

    QTimer watcher;
    QList<QObject*> seen;
    int errorWindows = 0;
    std::vector<ShownMessage> messages;
    kv::test::SeamGuard responder{setMessageResponder, [this](const ShownMessage& m) {
                                      messages.push_back(m);
                                      return int(IDOK);
                                  }};
};

struct InitCase {
    const char* name;
    const char* vxdInit;  // null: value missing
    bool errorWindow;
};

class InitialReport : public Initial, public ::testing::WithParamInterface<InitCase> {};

// Only the exact text Success avoids the window: LowerCase shows the check is case-sensitive, and
// a missing value also brings the window. Every case sends exactly one re-initialise request and
// shows no message box.
TEST_P(InitialReport, OnlyAnExactSuccessSpareTheErrorWindow) {
    setVxdInit(GetParam().vxdInit);
    runInitial(nullptr, false);
    EXPECT_EQ(errorWindows, GetParam().errorWindow ? 1 : 0);
    EXPECT_EQ(driver.codes(), std::vector<uint32_t>{CTL_REINITIALIZE});
    EXPECT_TRUE(messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, InitialReport,
                         ::testing::Values(InitCase{"Success", "Success", false},
                                           InitCase{"LowerCase", "success", true},
                                           InitCase{"Fail", "Fail", true},
                                           InitCase{"Missing", nullptr, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Initial, SendsTheStoredBytesInOrder) {
    storeTexts({"1AH", "E0H", "10H", "F2H"});
    setVxdInit("Success");
    runInitial(nullptr, false);
    // The four stored texts, read as hex, fill the first four bytes in the order stored, and the
    // other six of the ten bytes stay zero.
    EXPECT_EQ(driver.last(CTL_REINITIALIZE).in, (Bytes{0x1A, 0xE0, 0x10, 0xF2, 0, 0, 0, 0, 0, 0}));
    // Every connection opened for the request is closed again.
    EXPECT_EQ(driver.closes, driver.opens);
}

TEST_F(Initial, AllValuesMissingSendsTheDefaultsAndStoresNothing) {
    setVxdInit("Success");
    runInitial(nullptr, false);
    // With nothing stored the bytes 03h, FCh, 03h, FCh are sent, and they are not written back to
    // the registry.
    EXPECT_EQ(driver.last(CTL_REINITIALIZE).in, (Bytes{0x03, 0xFC, 0x03, 0xFC, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(korvalenKey()->ValueExists(reg::kCfgX1));
}

TEST_F(Initial, QuietModeNeitherReadsTheReportNorShowsTheWindow) {
    // A report of the wrong type would raise an error if it were read.
    korvalenKey()->WriteInteger(reg::kVxdInit, 0);
    // Not throwing shows the integer report was never read as text.
    EXPECT_NO_THROW(runInitial(nullptr, true));
    EXPECT_EQ(errorWindows, 0);
    EXPECT_EQ(driver.codes(), std::vector<uint32_t>{CTL_REINITIALIZE});
}

TEST_F(Initial, WithoutTheDriverTheMessageComesQuietOrNot) {
    driver.available = false;
    setVxdInit("Fail");
    // Run once loud and once quiet: each run must show exactly one message, and since the device
    // never opens no request reaches the driver.
    for (bool quiet : {false, true}) {
        messages.clear();
        runInitial(nullptr, quiet);
        ASSERT_EQ(messages.size(), 1u) << quiet;
        EXPECT_EQ(messages[0].text, "Can't load driver correctly !\nSystem may need reboot.");
        EXPECT_EQ(messages[0].caption, "Korvalen Control Panel");
        EXPECT_EQ(messages[0].buttons, MsgButtons::Ok);
    }
    EXPECT_EQ(errorWindows, 0);
    EXPECT_TRUE(driver.requests.empty());
}

TEST(ErrorForm, LooksAsTheProductShowsIt) {
    TErrorForm form;
    EXPECT_EQ(form.windowTitle(), "Initial Error");
    EXPECT_EQ(form.size(), QSize(262, 99));  // the 328x124 design on the tests' 96-dpi screen
    EXPECT_EQ(form.ui()->Label1->text(), "Korvalen Initial Error!");
    EXPECT_EQ(form.ui()->BitBtn1->text(), "OK");
    EXPECT_TRUE(form.ui()->BitBtn1->isDefault());
    EXPECT_EQ(form.Timer1->interval(), 5000);
    EXPECT_TRUE(form.Timer1->isActive());
}

TEST(ErrorForm, LeftAloneItClosesItselfAndTheCallerGoesOn) {
    // The 50 ms self-close interval is set only around building this form and reset to 0
    // afterwards.
    TErrorForm::setSelfCloseIntervalForTests(50);
    TErrorForm form;
    TErrorForm::setSelfCloseIntervalForTests(0);
    // A 20-second watchdog fails the test and rejects the form, so exec cannot hang if the form
    // never closes itself.
    QTimer::singleShot(20000, &form, [&] {
        ADD_FAILURE() << "the error window did not close itself";
        form.reject();
    });
    form.exec();
    // Closing stopped the timer as well as hiding the form.
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_FALSE(form.isVisible());
}

}  // namespace
}  // namespace kv::panel
