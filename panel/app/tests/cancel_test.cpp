// Cancel: the double-click settings and a calibration of this run are undone, nothing else.
#include <QPushButton>
#include <QSlider>

#include "panel/app/tests/apply_cancel_fixture.h"

namespace kv::panel::handlers_test {
namespace {

// Adds helpers to HandlerTest that write and read the four calibration values. Each value is
// stored both as a text and as a two-byte binary pair, in the order X1, X2, Y1, Y2.
class Cancel : public HandlerTest {
protected:
    void cancel() { form->btnCancel->click(); }
    // A null entry in texts leaves that text unwritten, but its pair is still written as {0x00,
    // byte}. For example, bytes[2] = 0x20 stores {0x00, 0x20} under reg::kY1.
    void storeCalibration(const std::array<const char*, 4>& texts, const std::array<uint8_t, 4>& bytes) {
        const char* textNames[] = {reg::kCfgX1, reg::kCfgX2, reg::kCfgY1, reg::kCfgY2};
        const char* pairNames[] = {reg::kX1, reg::kX2, reg::kY1, reg::kY2};
        for (size_t i = 0; i < 4; ++i) {
            if (texts[i]) setText(Hive::LocalMachine, reg::kKorvalenKey, textNames[i], texts[i]);
            setBinary(pairNames[i], {0x00, bytes[i]});
        }
    }
    // A missing pair comes back as an empty Bytes, so a comparison catches deleted values as well
    // as changed ones.
    std::vector<Bytes> storedPairs() {
        std::vector<Bytes> out;
        for (const char* n : {reg::kX1, reg::kX2, reg::kY1, reg::kY2}) {
            auto v = korvalenValue(n);
            out.push_back(v ? v->data : Bytes{});
        }
        return out;
    }
    // An absent text comes back as nullopt, which stays distinct from an empty string.
    std::vector<std::optional<std::string>> storedTexts() {
        std::vector<std::optional<std::string>> out;
        for (const char* n : {reg::kCfgX1, reg::kCfgX2, reg::kCfgY1, reg::kCfgY2})
            out.push_back(korvalenText(n));
        return out;
    }
};

TEST_F(Cancel, WithoutACalibrationOnlyTheDoubleClickSettingsAreRestored) {
    setDword(reg::kCfgDKSpeed, 300);
    setDword(reg::kCfgDKArea, 80);
    storeCalibration({"03H", "FCH", "03H", "FCH"}, {0x03, 0xFC, 0x03, 0xFC});
    startPanel();
    form->TrackBar1->setValue(150);  // live: 850 ms
    form->TrackBar2->setValue(70);
    ASSERT_EQ(win32::GetDoubleClickTime(), 850u);
    // Snapshot of every value under the Korvalen key. After Cancel, the count must match and each
    // value must be equal, so no calibration value may change when no calibration happened in this
    // run.
    auto before = korvalenValues();
    cancel();
    EXPECT_EQ(win32::GetDoubleClickTime(), 300u);
    EXPECT_EQ(win32::doubleClickWidth(), 20);
    EXPECT_EQ(win32::doubleClickHeight(), 20);
    EXPECT_EQ(text(Hive::CurrentUser, reg::kMouseKey, reg::kDoubleClickWidth), "20");
    EXPECT_EQ(text(Hive::CurrentUser, reg::kMouseKey, reg::kDoubleClickHeight), "20");
    EXPECT_EQ(korvalenValues().size(), before.size());
    for (const auto& v : before) EXPECT_EQ(korvalenValue(v.name), v.value) << v.name;
    // Without a calibration the driver is never opened, and Cancel ends the run without a message.
    EXPECT_EQ(driver.opens, 0);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(Terminated());
    EXPECT_FALSE(form->isVisible());
}

// With nothing stored and no trackbar moved, Cancel still applies 500 ms and a 50x50 area, and
// writes the speed text to the current user's mouse key.
TEST_F(Cancel, NothingStoredAndNothingMovedStillSetsTheDefaults) {
    startPanel();
    cancel();
    EXPECT_EQ(win32::GetDoubleClickTime(), 500u);
    EXPECT_EQ(win32::doubleClickWidth(), 50);
    EXPECT_EQ(win32::doubleClickHeight(), 50);
    EXPECT_EQ(text(Hive::CurrentUser, reg::kMouseKey, reg::kDoubleClickSpeed), "500");
}

// The second storeCalibration after start-up stands for a calibration. Cancel puts back the
// start-up texts and pairs, sends one request with code 2 (the four start-up bytes then six
// zeros), and closes the driver once.
TEST_F(Cancel, ACalibrationOfThisRunIsUndoneInTheStoreAndTheController) {
    storeCalibration({"03H", "FCH", "03H", "FCH"}, {0x03, 0xFC, 0x03, 0xFC});
    startPanel();
    storeCalibration({"10H", "F0H", "12H", "E0H"}, {0x10, 0xF0, 0x12, 0xE0});  // as calibration does
    cancel();
    EXPECT_EQ(storedTexts(), (std::vector<std::optional<std::string>>{"03H", "FCH", "03H", "FCH"}));
    EXPECT_EQ(storedPairs(), (std::vector<Bytes>{{0, 0x03}, {0, 0xFC}, {0, 0x03}, {0, 0xFC}}));
    EXPECT_EQ(driver.requests, (std::vector<Request>{{2, {0x03, 0xFC, 0x03, 0xFC, 0, 0, 0, 0, 0, 0}}}));
    EXPECT_EQ(driver.closes, 1);
    EXPECT_TRUE(Terminated());
}

// Only Y2 differs (D0H becomes D1H), yet the request carries all four start-up bytes. The text
// "0x20" is kept in the form it was stored.
TEST_F(Cancel, OnlyTheLastTextChangedStillRestoresAllFour) {
    storeCalibration({"1AH", "E5H", "0x20", "D0H"}, {0x1A, 0xE5, 0x20, 0xD0});
    startPanel();
    storeCalibration({"1AH", "E5H", "0x20", "D1H"}, {0x1A, 0xE5, 0x20, 0xD1});
    cancel();
    EXPECT_EQ(storedPairs(), (std::vector<Bytes>{{0, 0x1A}, {0, 0xE5}, {0, 0x20}, {0, 0xD0}}));
    EXPECT_EQ(driver.requests, (std::vector<Request>{{2, {0x1A, 0xE5, 0x20, 0xD0, 0, 0, 0, 0, 0, 0}}}));
}

// Only X1's pair is rewritten, with the byte it already held, and the texts are untouched. Cancel
// then sees no calibration and opens no driver.
TEST_F(Cancel, ACalibrationThatGaveTheSameTextsChangesNothing) {
    storeCalibration({"03H", "FCH", "03H", "FCH"}, {0x03, 0xFC, 0x03, 0xFC});
    startPanel();
    setBinary(reg::kX1, {0x00, 0x03});
    cancel();
    EXPECT_EQ(driver.opens, 0);
    EXPECT_TRUE(Terminated());
}

// A fresh installation has no calibration texts. Cancel after a calibration removes them again
// (an empty text would read as the byte 0), and the next run's Initial sends the defaults.
TEST_F(Cancel, TextsAbsentAtStartUpAreRemovedAgainAndInitialThenSendsTheDefaults) {
    startPanel();
    storeCalibration({"10H", "F0H", "12H", "E0H"}, {0x10, 0xF0, 0x12, 0xE0});
    cancel();
    EXPECT_EQ(storedTexts(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt,
                                                                      std::nullopt, std::nullopt}));
    // Nothing was stored at start-up, yet Cancel writes the pairs 0x03, 0xFC, 0x03, 0xFC and sends
    // the same bytes.
    EXPECT_EQ(storedPairs(), (std::vector<Bytes>{{0, 0x03}, {0, 0xFC}, {0, 0x03}, {0, 0xFC}}));
    EXPECT_EQ(driver.requests, (std::vector<Request>{{2, {0x03, 0xFC, 0x03, 0xFC, 0, 0, 0, 0, 0, 0}}}));

    // A second run: clearing the requests leaves only Initial's request, which uses code 3 and the
    // same bytes.
    endPanel();
    startPanel();
    driver.requests.clear();
    form->btnInitial->click();
    EXPECT_EQ(driver.requests, (std::vector<Request>{{3, {0x03, 0xFC, 0x03, 0xFC, 0, 0, 0, 0, 0, 0}}}));
    EXPECT_TRUE(shown.empty());
}

// Only what was missing at start-up is removed; a stored text comes back as it was.
TEST_F(Cancel, OnlyTheTextsAbsentAtStartUpAreRemoved) {
    // The X2 and Y2 texts are absent at start-up while their pairs hold 0xFC. The request is built
    // from the start-up pair bytes.
    storeCalibration({"1AH", nullptr, "20H", nullptr}, {0x1A, 0xFC, 0x20, 0xFC});
    startPanel();
    storeCalibration({"10H", "F0H", "12H", "E0H"}, {0x10, 0xF0, 0x12, 0xE0});
    cancel();
    EXPECT_EQ(storedTexts(),
              (std::vector<std::optional<std::string>>{"1AH", std::nullopt, "20H", std::nullopt}));
    EXPECT_EQ(driver.requests, (std::vector<Request>{{2, {0x1A, 0xFC, 0x20, 0xFC, 0, 0, 0, 0, 0, 0}}}));
}

// With the driver unavailable, Cancel sends nothing but still restores the pairs and ends the run.
TEST_F(Cancel, WithoutTheDriverTheStoreIsStillRestored) {
    driver.available = false;
    storeCalibration({"03H", "FCH", "03H", "FCH"}, {0x03, 0xFC, 0x03, 0xFC});
    startPanel();
    storeCalibration({"10H", "F0H", "12H", "E0H"}, {0x10, 0xF0, 0x12, 0xE0});
    cancel();
    EXPECT_EQ(storedPairs(), (std::vector<Bytes>{{0, 0x03}, {0, 0xFC}, {0, 0x03}, {0, 0xFC}}));
    EXPECT_TRUE(driver.requests.empty());
    EXPECT_TRUE(Terminated());
}

// Deleting the Korvalen key after start-up makes Cancel's first write, Cfg_X1, fail. One message
// is shown, and the run neither ends nor hides the window.
TEST_F(Cancel, AMissingKeyFailsAtTheFirstWriteAndKeepsTheWindow) {
    storeCalibration({"03H", "FCH", "03H", "FCH"}, {0x03, 0xFC, 0x03, 0xFC});
    startPanel();
    store().deleteKey(Hive::LocalMachine, reg::kKorvalenKey);
    cancel();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Failed to set data for 'Cfg_X1'.");
    EXPECT_EQ(win32::GetDoubleClickTime(), 500u) << "restored before the failure";
    EXPECT_FALSE(Terminated());
    EXPECT_TRUE(form->isVisible());
}

// A restart flag of 1 at start-up disables the Cancel button.
TEST_F(Cancel, DisabledWhileARestartIsPending) {
    setDword(reg::kRestart, 1);
    startPanel();
    EXPECT_FALSE(form->btnCancel->isEnabled());
    cancel();  // a click on a disabled button does nothing
    EXPECT_FALSE(Terminated());
}

}  // namespace
}  // namespace kv::panel::handlers_test
