#pragma once
// A user's session for the end-to-end tests: the machine root as scripts/run.sh sets it up,
// touchsim playing a 3509 on COM1, kvd as built, and the control panel in this process.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/control_codes.h"
#include "common/records.h"
#include "panel/app/tests/panel_fixture.h"
#include "panel/calib/driver_device.h"
#include "platform/win32/win32.h"
#include "tests/support/kvd_harness.h"

namespace kv::panel::test {

class SessionTest : public PanelTest, public kv::test::KvdHarness {
protected:
    SessionTest() : KvdHarness(root.path(), root.path() / "run" / "kvd.log") {
        kv::test::installAsRunScriptDoes();
        // The 900 ms between calibration touches passes on this clock, without waiting for it.
        win32::setTickCountSource([this] { return now; });
    }
    ~SessionTest() override {
        form_.reset();
        win32::setTickCountSource({});
    }

    // touchsim and kvd, with kvd's further arguments.
    void startSystem(const std::vector<std::string>& kvdArgs = {}) {
        const bool ready = startSession(kvdArgs);
        sim = sims_.front().get();
        ASSERT_TRUE(ready);
    }
    static int run(const std::string& program, const std::vector<std::string>& args) {
        const auto result = kv::test::runProgram(program, args);
        EXPECT_EQ(result.exitCode, 0) << program << ": " << result.out << result.err;
        return result.exitCode;
    }
    // The controller's calibration registers as touchsim prints them ("40=.. 50=.. 60=.. 70=..").
    bool controllerHas(const std::string& registers) { return controllerShows(*sim, registers); }
    std::string text(const char* name) {
        const auto v = value(name);
        return v ? std::string(v->data.begin(), v->data.end()) : std::string("(none)");
    }
    // The driver's count of touches so far.
    static uint32_t penDowns() {
        std::array<uint8_t, 20> reply{};
        if (auto device = DriverDevice::open())
            device->request(CTL_GET_STATISTICS, nullptr, 0, reply.data(), 20);
        const auto stats = decodeStatistics(std::span(reply).first(16));
        return stats ? stats->touchDowns : 0;
    }

    kv::test::ChildProcess* sim = nullptr;
    uint32_t now = 10000;
};

}  // namespace kv::panel::test
