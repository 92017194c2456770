/*
 * Gives every driver test a freshly loaded module wired to a FakePlatform, with the installation's
 * registry values seeded in the constructor. Tests call start() to load and initialise the driver,
 * then drive it in one of two ways: control requests through request(), which packs a DIOCParams
 * and goes through KV_Control, and raw report bytes through deliver(). They then inspect the
 * fake's logs and the driver state through st(). The platform is installed before any test code
 * runs and removed in the destructor, so every test starts with its own FakePlatform in place.
 */
#pragma once
// A fresh driver module on a fake platform: a 3509 controller (19200 bit/s) on COM1 (3F8, IRQ 4)
// and the installation's registry values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "driver/kv_driver.h"
#include "driver/state.h"
#include "driver/tests/fake_platform.h"

namespace kv::test {

// Result of one DeviceIoControl request: the status KV_Control returned, and the output buffer as
// the driver left it.
struct RequestResult {
    uint32_t status;
    std::vector<uint8_t> out;
};

class DriverTest : public ::testing::Test {
protected:
    FakePlatform fake;
    // Zeroed buffer passed to Sys_Dynamic_Device_Init as the device record.
    std::array<uint8_t, driver::kPointerRecordSize> record{};

    DriverTest() {
        // Runs before the platform is installed, so the module starts up with no platform services
        // in place.
        driver::KV_ModuleLoaded();
        driver::KV_InstallPlatform(&fake);
        // Each value is stored as two binary bytes, high first. Port is 0x03F8 and IRQ is 4, read
        // back by the driver through _RegQueryValueEx.
        fake.setPair("Port", 0x03, 0xF8);
        fake.setPair("IRQ", 0x00, 0x04);
        fake.setPair("Swap", 0x00, 0x00);
        fake.setPair("X1", 0x00, 0x10);
        fake.setPair("X2", 0x00, 0xE0);
        fake.setPair("Y1", 0x00, 0x20);
        fake.setPair("Y2", 0x00, 0xD0);
        fake.setPair("OSVersion", 0x00, 0x98);
    }
    // Clears the installed platform while fake is still alive; members are destroyed only after
    // this body returns.
    ~DriverTest() override { driver::KV_InstallPlatform(nullptr); }

    driver::DriverState& st() { return driver::state(); }

    uint32_t load() {
        driver::ControlParams p;
        p.deviceRecord = record.data();
        // Status 0 means the load succeeded; start() asserts this.
        return driver::KV_Control(driver::Sys_Dynamic_Device_Init, p);
    }
    void initComplete() { driver::KV_Control(driver::Init_Complete, {}); }
    // Load and controller initialisation, then clean logs.
    void start() {
        // A failed ASSERT here returns only from start(), so the calling test carries on after the
        // failure is recorded.
        ASSERT_EQ(load(), 0u);
        initComplete();
        // Drops the initialisation traffic, so tests compare only what their own steps cause.
        fake.clearLogs();
    }
    // The system pointer driver registers its event procedure through the hooked API.
    void registerEventProc(uint16_t selector = 0x1F, uint16_t offset = 0x2345) {
        // API function 3, with the selector in ECX and the offset in EDX.
        // ApiHookRecordsAndPassesEveryCallOn shows that only the low words are kept.
        fake.callMouseApi(3, 0, selector, offset);
    }

    RequestResult request(uint32_t code, std::vector<uint8_t> in = {}, uint32_t outSize = 0) {
        // The output buffer is prefilled with 0xEE, so any byte the driver does not write stands
        // out in comparisons.
        RequestResult r{0, std::vector<uint8_t>(outSize, 0xEE)};
        driver::DIOCParams d;
        d.dwIoControlCode = code;
        // Empty buffers go in as null pointers with a size of zero, rather than as pointers to
        // empty vectors.
        d.lpvInBuffer = in.empty() ? nullptr : in.data();
        d.cbInBuffer = uint32_t(in.size());
        d.lpvOutBuffer = r.out.empty() ? nullptr : r.out.data();
        d.cbOutBuffer = outSize;
        driver::ControlParams p;
        p.dioc = &d;
        r.status = driver::KV_Control(driver::W32_DEVICEIOCONTROL, p);
        return r;
    }

    void deliver(const std::vector<uint8_t>& bytes) { fake.deliver(bytes); }
};

}  // namespace kv::test
