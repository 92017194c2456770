// A calibration against the driver host kvd with touchsim playing the controller: four touches end
// with the new calibration in the registry and in the controller's registers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "common/control_codes.h"
#include "common/value_names.h"
#include "panel/calib/calibform.h"
#include "panel/calib/calibration_run.h"
#include "panel/calib/calibration_state.h"
#include "panel/calib/driver_device.h"
#include "panel/calib/initial.h"
#include "panel/settings/registry_access.h"
#include "platform/win32/win32.h"
#include "tests/support/kvd_fixture.h"
#include "tests/support/modal_windows.h"
#include "tests/support/seam_guard.h"

namespace kv::panel {
namespace {

class CalibrationAgainstKvd : public test::KvdTest {
protected:
    void SetUp() override { calibrationState() = {}; }
    // The raw point the driver keeps, as the calibration window reads it.
    static std::array<uint8_t, 10> rawPoint() {
        std::array<uint8_t, 10> reply{};
        if (auto device = DriverDevice::open())
            device->request(CTL_GET_RAW_POINT, nullptr, 0, reply.data(), 10);
        return reply;
    }
    uint32_t now = 10000;
    kv::test::SeamGuard clock{win32::setTickCountSource, [this] { return now; }};
    kv::test::SeamGuard silence{win32::setBeepSink, [](win32::UINT) {}};
};

TEST_F(CalibrationAgainstKvd, FourTouchesStoreAndLoadTheNewCalibration) {
    auto& sim = startTouchsim("3509", 1);
    ASSERT_TRUE(startKvdReady());

    struct Touch {
        int x, y;
    };
    // TOP raw Y 14h, RIGHT raw X 3E8h (low byte E8h), BOTTOM raw Y 3DEh, LEFT raw X 1Eh.
    const Touch touches[4] = {{512, 20}, {1000, 512}, {512, 990}, {30, 512}};
    TCalibForm form;
    bool allSeen = true;
    QTimer::singleShot(0, [&] {
        for (const Touch& t : touches) {
            sim.send("down " + std::to_string(t.x) + " " + std::to_string(t.y));
            sim.send("up");
            const std::array<uint8_t, 10> expected{uint8_t(t.x >> 8), uint8_t(t.x), uint8_t(t.y >> 8),
                                                   uint8_t(t.y)};
            allSeen = test::waitFor([&] { return rawPoint() == expected; }) && allSeen;
            now += 1000;
            QTest::mouseClick(&form, Qt::LeftButton, {}, QPoint(100, 100));
        }
        if (form.isVisible()) form.hide();  // a failed run must not hang the test
    });
    EXPECT_TRUE(runCalibration(form));
    EXPECT_TRUE(allSeen) << log();

    EXPECT_EQ(korvalenText(reg::kCfgX1), "21H");
    EXPECT_EQ(korvalenText(reg::kCfgX2), "E5H");
    EXPECT_EQ(korvalenText(reg::kCfgY1), "17H");
    EXPECT_EQ(korvalenText(reg::kCfgY2), "DBH");
    EXPECT_EQ(korvalenValue(reg::kX1)->data, (std::vector<uint8_t>{0x00, 0x21}));
    EXPECT_EQ(korvalenValue(reg::kY2)->data, (std::vector<uint8_t>{0x00, 0xDB}));
    EXPECT_TRUE(controllerShows(sim, "40=21 50=17 60=E5 70=DB")) << sim.output();
}

TEST_F(CalibrationAgainstKvd, InitialLoadsTheStoredCalibrationIntoTheController) {
    auto& sim = startTouchsim("3509", 1);
    ASSERT_TRUE(startKvdReady());
    {
        settings::TRegistry registry;
        registry.setRootKey(settings::RootKey::HKEY_LOCAL_MACHINE);
        registry.OpenKey(reg::kKorvalenKey, false);
        for (int i = 0; i < 4; ++i)
            registry.WriteString(kCalibTextNames[i], std::array{"1AH", "E0H", "10H", "F2H"}[i]);
    }
    kv::test::ModalWindowCloser errorWindows;
    runInitial(nullptr, false);
    EXPECT_EQ(errorWindows.closed(), 0) << log();
    EXPECT_EQ(korvalenText(reg::kVxdInit), "Success");
    EXPECT_TRUE(controllerShows(sim, "40=1A 50=10 60=E0 70=F2")) << sim.output();
}

}  // namespace
}  // namespace kv::panel
