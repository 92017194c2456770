// The report decoder with control requests interleaved, through the driver's entry points on the
// fake platform (emulated 16550, 3509 controller). The input is a little program of operations;
// after each one the decoder's invariants must hold.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "driver/decoder.h"
#include "driver/fuzz/fuzz_input.h"
#include "driver/kv_driver.h"
#include "driver/state.h"
#include "driver/tests/fake_platform.h"

using namespace kv;

namespace {

using Input = kv::test::FuzzInput;

void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void checkInvariants(const test::FakePlatform& fake) {
    const driver::DriverState& s = driver::state();
    if (s.streamPos > 4) fail("stream position beyond 4");
    if (s.rawX > 1023 || s.rawY > 1023) fail("raw point outside 0..1023");
    int points = 0, releases = 0;
    for (const auto& e : fake.pending) {
        points += e.callback == &driver::pointEventCallback;
        releases += e.callback == &driver::releaseEventCallback;
    }
    if (points > 1 || releases > 1) fail("more than one pending event of a kind");
}

uint32_t request(uint32_t code, std::span<const uint8_t> in, uint32_t outSize) {
    std::array<uint8_t, 32> out{};
    driver::DIOCParams d;
    d.dwIoControlCode = code;
    d.lpvInBuffer = in.empty() ? nullptr : in.data();
    d.cbInBuffer = uint32_t(in.size());
    d.lpvOutBuffer = outSize == 0 ? nullptr : out.data();
    d.cbOutBuffer = outSize;
    driver::ControlParams p;
    p.dioc = &d;
    return driver::KV_Control(driver::W32_DEVICEIOCONTROL, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    test::FakePlatform fake;
    fake.recording = false;  // the invariants read state, not the call log
    driver::KV_ModuleLoaded();
    driver::KV_InstallPlatform(&fake);
    fake.setPair("Port", 0x03, 0xF8);
    fake.setPair("IRQ", 0x00, 0x04);
    // First byte: bit 0 Windows 95 focus rule, bit 1 an older mouse device (direct path).
    const uint8_t setup = input.byte();
    fake.setPair("OSVersion", 0x00, setup & 1 ? 0x95 : 0x98);
    fake.vmdVersion = setup & 2 ? 0x0300 : driver::kVmdVersionHooked;
    std::array<uint8_t, driver::kPointerRecordSize> record{};
    driver::ControlParams load;
    load.deviceRecord = record.data();
    if (driver::KV_Control(driver::Sys_Dynamic_Device_Init, load) != 0) fail("load failed");
    fake.callMouseApi(3, 0, 0x1F, 0x2345);  // the pointer driver registers its event procedure
    driver::KV_Control(driver::Init_Complete, {});
    // Keep the fuzzer's own bookkeeping small: only the pending events matter from here on.
    fake.clearLogs();

    int ops = 0;
    while (!input.empty() && ops++ < 512) {
        const uint8_t op = input.byte();
        switch (op % 8) {
            case 0:
            case 1:
            case 2:
            case 3:  // received bytes, one interrupt each
                fake.deliver(input.bytes(size_t(op >> 3) + 1));
                break;
            case 4: {  // a control request with records of any size
                const uint32_t code = input.byte() % 16;
                const auto in = input.bytes(input.byte() % 16);
                request(code, in, input.byte() % 20);
                break;
            }
            case 5:  // the system VM runs the scheduled events
                fake.runEvents();
                break;
            case 6: {  // a byte with a line error, and the bytes behind it in the FIFO
                const uint8_t errors = (op & 0x10) ? 0x02 : 0x08;
                fake.uart.receive(input.byte(), errors);
                for (uint8_t b : input.bytes(op >> 5)) fake.uart.receive(b);
                fake.raiseInterrupt();
                break;
            }
            default: {  // focus changes and calls on the hooked pointer API
                if (op & 0x10) {
                    driver::ControlParams focus;
                    focus.deviceId = (op & 0x20) ? driver::kVmdDeviceId : 0;
                    focus.vmHandle = (op & 0x40) ? fake.sysVm : 0x2000;
                    driver::KV_Control(driver::Set_Device_Focus, focus);
                } else {
                    fake.callMouseApi(input.byte() % 5, input.byte(), input.byte(), input.byte());
                }
                break;
            }
        }
        checkInvariants(fake);
        if (fake.calls.size() > 4096) fake.clearLogs();
    }
    fake.runEvents();
    checkInvariants(fake);
    driver::KV_Control(driver::Sys_Dynamic_Device_Exit, {});
    driver::KV_InstallPlatform(nullptr);
    return 0;
}
