/*
 * Gives each calibration test a fresh shared calibration state, a settable tick count, a beep
 * counter and an 800x600 screen through win32 seams. It also creates the settings key under a
 * temporary machine root. TearDown clears each seam so later tests see the defaults. Helpers
 * reopen the key or store the four Cfg_ texts.
 */
#pragma once
// A fresh machine root with the settings key, a recording fake driver, a settable tick count and
// a counted beep for each calibration test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/value_names.h"
#include "panel/calib/calibration_state.h"
#include "panel/calib/tests/fake_driver.h"
#include "panel/settings/registry_access.h"
#include "platform/win32/win32.h"
#include "tests/support/temp_root.h"

namespace kv::test {

class CalibFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The state lives for the whole program, so without this reset a step or tick left by one
        // test would carry into the next.
        panel::calibrationState() = {};
        // Tests move time by changing now; the lambda reads it at every call.
        win32::setTickCountSource([this] { return now; });
        win32::setBeepSink([this](win32::UINT type) {
            ++beeps;
            lastBeep = type;
        });
        win32::setScreenSizeOverride(800, 600);
        // Created here so helpers that open without create find the key.
        korvalenKey(true);
    }
    void TearDown() override {
        win32::setTickCountSource({});
        win32::setBeepSink({});
        win32::setScreenSizeOverride(0, 0);
    }

    // HKLM\SOFTWARE\Korvalen, open.
    static std::unique_ptr<settings::TRegistry> korvalenKey(bool create = false) {
        auto reg = std::make_unique<settings::TRegistry>();
        reg->setRootKey(settings::RootKey::HKEY_LOCAL_MACHINE);
        reg->OpenKey(reg::kKorvalenKey, create);
        return reg;
    }
    static void storeTexts(const std::array<const char*, 4>& texts) {
        auto reg = korvalenKey();
        for (int i = 0; i < 4; ++i) reg->WriteString(panel::kCalibTextNames[i], texts[i]);
    }

    TempMachineRoot root;
    FakeDriver driver;
    // Well above 900, so the first touch passes the interval against the reset last tick of 0.
    uint32_t now = 100000;
    int beeps = 0;
    win32::UINT lastBeep = 0;
};

}  // namespace kv::test
