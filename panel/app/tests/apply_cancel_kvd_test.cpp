// Apply and Cancel against a running driver host with emulated controllers on the COM links.
#include "panel/app/tests/apply_cancel_fixture.h"
#include "tools/kvd/tests/child_process.h"

#include <csignal>

namespace kv::panel::handlers_test {
namespace {

using kv::test::ChildProcess;
using kv::test::waitFor;

class WithKvd : public HandlerTest {
protected:
    WithKvd() {
        win32::setDeviceBackend(nullptr);  // the real device file
        auto s = store();
        const std::string k = reg::kKorvalenKey;
        s.set(Hive::LocalMachine, k, reg::kPort, binary({0x03, 0xF8}));
        s.set(Hive::LocalMachine, k, reg::kIrq, binary({0x00, 0x04}));
        const char* texts[] = {reg::kCfgX1, reg::kCfgX2, reg::kCfgY1, reg::kCfgY2};
        const char* pairs[] = {reg::kX1, reg::kX2, reg::kY1, reg::kY2};
        const uint8_t bytes[] = {0x05, 0xFA, 0x06, 0xF9};
        for (int i = 0; i < 4; ++i) {
            s.set(Hive::LocalMachine, k, pairs[i], binary({0x00, bytes[i]}));
            char text[8];
            std::snprintf(text, sizeof text, "%02XH", bytes[i]);
            s.set(Hive::LocalMachine, k, texts[i], registry::textValue(text, false));
        }
        logFile = root.path() / "kvd.log";
    }
    ~WithKvd() override {
        if (kvd) {
            kvd->signal(SIGTERM);
            kvd->wait();
        }
        for (auto& s : sims) {
            s->signal(SIGTERM);
            s->wait();
        }
    }
    ChildProcess& startTouchsim(const std::string& model, int com) {
        fs::path link = machine::comLink(com);
        sims.push_back(std::make_unique<ChildProcess>(
            kv::test::binDir() / "touchsim", std::vector<std::string>{"--model", model, "--link", link.string()},
            root.path() / ("touchsim" + std::to_string(com) + ".out")));
        auto& sim = *sims.back();
        EXPECT_TRUE(waitFor([&] { return sim.output().find("touchsim ") != std::string::npos; })) << sim.output();
        return sim;
    }
    void startKvd() {
        kvd = std::make_unique<ChildProcess>(kv::test::binDir() / "kvd",
                                             std::vector<std::string>{"--log", logFile.string(), "--pointer", "none"},
                                             root.path() / "kvd.out");
        ASSERT_TRUE(waitForLog(R"("kind":"ready")")) << log();
    }
    std::string log() const { return kv::test::readFile(logFile); }
    int logCount(const std::string& text) const {
        std::string l = log();
        int n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    }
    bool waitForLog(const std::string& text, int count = 1) {
        return waitFor([&] { return logCount(text) >= count; });
    }

    fs::path logFile;
    std::unique_ptr<ChildProcess> kvd;
    std::vector<std::unique_ptr<ChildProcess>> sims;
};

TEST_F(WithKvd, ApplyWithANewPortRestartsTheDriverHostOnIt) {
    startTouchsim("3509", 1);
    startTouchsim("3507", 2);
    startKvd();
    ASSERT_EQ(logCount(R"({"kind":"init","result":"Success"})"), 1) << log();

    startPanel();
    form->cbSound->setChecked(true);
    form->ComboBox1->setCurrentIndex(1);
    form->ComboBox1Change();
    answers = {IDYES};
    form->btnOk->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(Terminated());

    EXPECT_TRUE(waitForLog(R"({"kind":"init","result":"Success"})", 2)) << log();
    EXPECT_EQ(logCount(R"({"kind":"restart"})"), 1) << log();
    EXPECT_EQ(logCount(R"("event":"opened","com":"COM2")"), 1) << log();
    EXPECT_TRUE(waitFor([&] { return korvalenText(reg::kChipType) == "3507"; })) << log();
    EXPECT_EQ(korvalenValue(reg::kRestart), dword(0));
    // The options reached the driver.
    EXPECT_EQ(logCount(R"({"kind":"request","code":7,"in":"01000000","status":0})"), 1) << log();
    EXPECT_EQ(logCount(R"({"kind":"request","code":10,"in":"0000000000000000000000","status":0})"), 1) << log();
}

TEST_F(WithKvd, CancelAfterACalibrationRestoresTheControllersRegisters) {
    auto& sim = startTouchsim("3509", 1);
    startKvd();
    startPanel();
    // A calibration of this run stored other bytes.
    for (const char* n : {reg::kCfgX1, reg::kCfgX2, reg::kCfgY1, reg::kCfgY2})
        store().set(Hive::LocalMachine, reg::kKorvalenKey, n, registry::textValue("10H", false));
    form->btnCancel->click();
    EXPECT_TRUE(Terminated());
    EXPECT_EQ(logCount(R"({"kind":"request","code":2,"in":"05fa06f9000000000000","status":0})"), 1) << log();
    sim.send("regs");
    EXPECT_TRUE(waitFor([&] { return sim.output().find("40=05 50=06 60=FA 70=F9") != std::string::npos; }))
        << sim.output();
    EXPECT_EQ(korvalenText(reg::kCfgX2), "FAH");
}

}  // namespace
}  // namespace kv::panel::handlers_test
