// Apply and Cancel against a running driver host with emulated controllers on the COM links.
#include "panel/app/tests/apply_cancel_fixture.h"
#include "tests/support/kvd_harness.h"

namespace kv::panel::handlers_test {
namespace {

using kv::test::waitFor;

class WithKvd : public HandlerTest, public kv::test::KvdHarness {
protected:
    // HandlerTest is listed first among the bases, so its root member already exists when
    // KvdHarness receives root.path().
    WithKvd() : KvdHarness(root.path()) {
        // This replaces the recording driver installed by the fixture's guard, so requests go to
        // the running host.
        win32::setDeviceBackend(nullptr);  // the real device file
        auto s = store();
        const std::string k = reg::kKorvalenKey;
        s.set(Hive::LocalMachine, k, reg::kPort, binary({0x03, 0xF8}));
        s.set(Hive::LocalMachine, k, reg::kIrq, binary({0x00, 0x04}));
        // Each of the four registers is stored twice: as a binary pair {0x00, byte} and as text
        // like "FAH" for 0xFA.
        const char* texts[] = {reg::kCfgX1, reg::kCfgX2, reg::kCfgY1, reg::kCfgY2};
        const char* pairs[] = {reg::kX1, reg::kX2, reg::kY1, reg::kY2};
        const uint8_t bytes[] = {0x05, 0xFA, 0x06, 0xF9};
        for (int i = 0; i < 4; ++i) {
            s.set(Hive::LocalMachine, k, pairs[i], binary({0x00, bytes[i]}));
            char text[8];
            std::snprintf(text, sizeof text, "%02XH", bytes[i]);
            s.set(Hive::LocalMachine, k, texts[i], registry::textValue(text, false));
        }
    }
};

TEST_F(WithKvd, ApplyWithANewPortRestartsTheDriverHostOnIt) {
    // Link 2 runs a 3507, so ChipType reading "3507" later shows that the host reopened on COM2.
    startTouchsim("3509", 1);
    startTouchsim("3507", 2);
    ASSERT_TRUE(startKvdReady());
    ASSERT_EQ(logCount(R"({"kind":"init","result":"Success"})"), 1) << log();

    startPanel();
    form->cbSound->setChecked(true);
    form->ComboBox1->setCurrentIndex(1);
    form->ComboBox1Change();
    // Answers the reboot question, which is the only message box expected.
    answers = {IDYES};
    form->btnOk->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(Terminated());

    // The second successful init is the one after the restart.
    EXPECT_TRUE(waitForLog(R"({"kind":"init","result":"Success"})", 2)) << log();
    EXPECT_EQ(logCount(R"({"kind":"restart"})"), 1) << log();
    EXPECT_EQ(logCount(R"("event":"opened","com":"COM2")"), 1) << log();
    EXPECT_TRUE(waitFor([&] { return korvalenText(reg::kChipType) == "3507"; })) << log();
    EXPECT_EQ(korvalenValue(reg::kRestart), dword(0));
    // The options reached the driver.
    EXPECT_EQ(logCount(R"({"kind":"request","code":7,"in":"01000000","status":0})"), 1) << log();
    EXPECT_EQ(logCount(R"({"kind":"request","code":10,"in":"0000000000000000000000","status":0})"), 1)
        << log();
}

TEST_F(WithKvd, CancelAfterACalibrationRestoresTheControllersRegisters) {
    auto& sim = startTouchsim("3509", 1);
    ASSERT_TRUE(startKvdReady());
    startPanel();
    // A calibration of this run stored other bytes.
    for (const char* n : {reg::kCfgX1, reg::kCfgX2, reg::kCfgY1, reg::kCfgY2})
        store().set(Hive::LocalMachine, reg::kKorvalenKey, n, registry::textValue("10H", false));
    // Cancel has to send the register bytes held at start-up, not the "10H" texts written
    // afterwards.
    form->btnCancel->click();
    EXPECT_TRUE(Terminated());
    EXPECT_EQ(logCount(R"({"kind":"request","code":2,"in":"05fa06f9000000000000","status":0})"), 1) << log();
    EXPECT_TRUE(controllerShows(sim, "40=05 50=06 60=FA 70=F9")) << sim.output();
    // The text value goes back to its start-up form.
    EXPECT_EQ(korvalenText(reg::kCfgX2), "FAH");
}

}  // namespace
}  // namespace kv::panel::handlers_test
