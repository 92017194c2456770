// Module identity, the load sequence, the stop routine and the unload.
#include <cstring>

#include "common/settings_schema.h"
#include "driver/decoder.h"
#include "driver/tests/driver_fixture.h"

namespace kv::test {
namespace {

using driver::KV_Control;

// Copies through memcpy in host byte order, so a field at any offset of the byte record can be
// read without an aligned or aliased load; get32 does the same for four bytes.
uint16_t get16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The name field is compared as exactly 8 bytes, so it needs no terminating zero and must be
// padded with spaces.
TEST(ModuleIdentity, DescriptorBlock) {
    const auto& ddb = driver::KV_DDB;
    EXPECT_EQ(std::string(ddb.DDB_Name, 8), "KV      ");
    EXPECT_EQ(ddb.DDB_SDK_Version, 0x0400);
    EXPECT_EQ(ddb.DDB_Req_Device_Number, 0);
    EXPECT_EQ(ddb.DDB_Dev_Major_Version, 1);
    EXPECT_EQ(ddb.DDB_Dev_Minor_Version, 0);
    EXPECT_EQ(ddb.DDB_Flags, 0);
    EXPECT_EQ(ddb.DDB_Init_Order, 0x80000000u);
    EXPECT_EQ(ddb.DDB_Control_Proc, &driver::KV_Control);
    EXPECT_EQ(ddb.DDB_PM_API_Proc, 0u);
    EXPECT_EQ(ddb.DDB_Service_Table_Size, 0u);
}

using LoadTest = DriverTest;

// The control panel and the tools read the driver's values through the settings schema: every
// value the driver reads or writes, on a controller that answers and on one that does not, must be
// in it with the encoding the driver uses.
TEST_F(LoadTest, ValuesReadAndWrittenAreStoredAsTheSettingsSchemaSays) {
    // Each pass does a full load, initialisation and exit, then clears the logs so the second pass
    // checks only its own queries.
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "controller answers" : "silent controller");
        fake.controller.setSilent(!answers);
        ASSERT_EQ(load(), 0u);
        initComplete();
        // Every value in the fake registry, whether the fixture seeded it or the driver wrote it,
        // must be found in the schema; a lookup that throws ends the pass at once.
        for (const auto& [name, value] : fake.values) {
            SCOPED_TRACE(name);
            const reg::Setting* s = nullptr;
            ASSERT_NO_THROW(s = &reg::setting(name));
            // Text settings must be stored as REG_SZ; anything else must be a byte pair held as a
            // 2-byte REG_BINARY.
            if (s->encoding == reg::Encoding::Text) {
                EXPECT_EQ(value.type, driver::REG_SZ);
            } else {
                EXPECT_EQ(s->encoding, reg::Encoding::BytePair);
                EXPECT_EQ(value.type, driver::REG_BINARY);
                EXPECT_EQ(value.data.size(), 2u);
            }
        }
        for (const std::string& query : fake.log({"regquery"})) {
            // A log entry reads "regquery NAME"; cutting only at the first space keeps names that
            // contain spaces whole. The driver must read nothing but byte pairs.
            const std::string name = query.substr(query.find(' ') + 1);
            SCOPED_TRACE(name);
            const reg::Setting* s = nullptr;
            ASSERT_NO_THROW(s = &reg::setting(name));
            EXPECT_EQ(s->encoding, reg::Encoding::BytePair);
        }
        driver::KV_Control(driver::Sys_Dynamic_Device_Exit, {});
        fake.clearLogs();
    }
}

TEST_F(LoadTest, ReadsConfigurationWritesIdentityAndRegistersThePointingDevice) {
    // The expected flags are 0x0007: 0x000B loses 0x0008 to give 0x0003, and 0x0004 is added.
    record[0] = 0x0B;  // flags 0x000B: 0x0008 goes, 0x0004 comes
    record[0x0A] = 0x55;
    // These two bytes become the high word 0x6655 of the field checked at kPdrPortPlus4. The
    // driver writes only the low word, 0x03FC, which is the port 0x3F8 plus 4.
    record[0x0B] = 0x66;  // high word of the field at offset 8 stays as it was
    ASSERT_EQ(load(), 0u);

    EXPECT_EQ(st().port, 0x3F8);
    EXPECT_EQ(st().irq, 4);
    EXPECT_EQ(st().calX1, 0x10);
    EXPECT_EQ(st().calX2, 0xE0);
    EXPECT_EQ(st().calY1, 0x20);
    EXPECT_EQ(st().calY2, 0xD0);
    EXPECT_EQ(st().swap, 0);
    EXPECT_EQ(st().osVersion, 0x98);
    // The divisor is still 0 because the line speed is only set at initialisation.
    EXPECT_EQ(st().baudDivisor, 0);

    // The eight reads come first, then the three identity writes, then one close. Each size counts
    // the terminating zero: "Fail" is 4+1=5, "3.1.01" is 6+1=7 and "3509" is 4+1=5.
    EXPECT_EQ(fake.log({"regopen", "regquery", "regset", "regclose"}),
              (std::vector<std::string>{"regopen SOFTWARE\\Korvalen", "regquery Port", "regquery IRQ",
                                        "regquery Swap", "regquery X1", "regquery X2", "regquery Y1",
                                        "regquery Y2", "regquery OSVersion", "regset Vxd Init sz 5",
                                        "regset Vxd Version sz 7", "regset Support Chip sz 5", "regclose"}));
    EXPECT_EQ(fake.text("Vxd Init"), "Fail");
    EXPECT_EQ(fake.text("Vxd Version"), "3.1.01");
    EXPECT_EQ(fake.text("Support Chip"), "3509");

    // Only the modem lines are touched at load; the line speed waits for the initialisation.
    EXPECT_EQ(fake.portWrites, (std::vector<std::string>{"MCR=0B"}));

    EXPECT_EQ(fake.descriptor.VID_IRQ_Number, 4);
    EXPECT_EQ(fake.descriptor.VID_Options, 6);
    EXPECT_EQ(fake.descriptor.VID_Hw_Int_Proc, &driver::KV_HwInt);
    EXPECT_EQ(fake.descriptor.VID_Virt_Int_Proc, 0u);
    EXPECT_EQ(fake.descriptor.VID_EOI_Proc, 0u);
    EXPECT_EQ(fake.descriptor.VID_Mask_Change_Proc, 0u);
    EXPECT_EQ(fake.descriptor.VID_IRET_Proc, 0u);
    EXPECT_EQ(fake.descriptor.VID_IRET_Time_Out, 500u);
    EXPECT_EQ(fake.descriptor.VID_Hw_Int_Ref, 0u);
    // The fake logs the IRQ handle 0x51 as decimal 81, and the port's low byte F8 in hex.
    EXPECT_EQ(fake.log({"virtualize", "unmask", "eoi", "mousedata", "hook"}),
              (std::vector<std::string>{"virtualize 4", "unmask 81", "eoi 81 waiting=0",
                                        "mousedata 4 2 0 F8 2 record", "hook 0C driver"}));
    EXPECT_EQ(st().irqHandle, 0x51u);

    // The record is read back in host byte order through the helpers above.
    EXPECT_EQ(get16(&record[driver::kPdrFlags]), 0x0004 | 0x0003);
    EXPECT_EQ(record[driver::kPdrIrq], 4);
    EXPECT_EQ(record[driver::kPdrPortLow], 0xF8);
    EXPECT_EQ(get32(&record[driver::kPdrPortPlus4]), 0x665503FCu);
    EXPECT_EQ(get32(&record[driver::kPdrIrqHandle]), 0x51u);
    EXPECT_EQ(get32(&record[driver::kPdrStopRoutine]), driver::kStopRoutineToken);
    EXPECT_EQ(st().deviceRecord, record.data());

    EXPECT_EQ(st().sysVM, fake.sysVm);
    EXPECT_EQ(st().focusVM, fake.sysVm);
    // The chain is now two deep: the fake's current API is the driver's hook, and the driver keeps
    // the device's own procedure to pass calls on to.
    EXPECT_EQ(st().prevMouseApi, &FakePlatform::vmdOwnApi);
    EXPECT_EQ(fake.mouseApi, &driver::mouseApiHook);
}

// The registry's byte pairs and the one 4-byte buffer that is not cleared between reads.
struct ConfigCase {
    const char* name;
    // An entry with empty data erases the value; any other entry replaces it as REG_BINARY. Names
    // that are not listed keep the fixture's values.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> values;  // empty data = missing
    uint16_t port, irq;
    uint8_t swap, calX1, osVersion;
};
// Lets gtest print a case by its name alone instead of dumping its bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadConfigTest : public DriverTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(LoadConfigTest, TakesTheFields) {
    const ConfigCase& c = GetParam();
    for (const auto& [name, data] : c.values) {
        if (data.empty())
            fake.values.erase(name);
        else
            fake.values[name] = {driver::REG_BINARY, data};
    }
    ASSERT_EQ(load(), 0u);
    EXPECT_EQ(st().port, c.port);
    EXPECT_EQ(st().irq, c.irq);
    EXPECT_EQ(st().swap, c.swap);
    EXPECT_EQ(st().calX1, c.calX1);
    EXPECT_EQ(st().osVersion, c.osVersion);
}

// The expected numbers show how reads work. The first two bytes are taken high byte first ({0x02,
// 0xF8} gives 0x2F8), and later bytes are ignored. A missing or too long value leaves the shared
// buffer as the previous read filled it, so a missing IRQ yields 0x3F8 and an over-long X1 yields
// Swap's 0.
INSTANTIATE_TEST_SUITE_P(
    Registry, LoadConfigTest,
    ::testing::Values(
        ConfigCase{"PortAndIrqPairs", {}, 0x3F8, 4, 0, 0x10, 0x98},
        ConfigCase{"IrqMissingTakesThePortBytes", {{"IRQ", {}}}, 0x3F8, 0x3F8, 0, 0x10, 0x98},
        ConfigCase{"FourBytesReadTwoUsed", {{"Port", {0x02, 0xF8, 0x99, 0x99}}}, 0x2F8, 4, 0, 0x10, 0x98},
        ConfigCase{"SwapTakesTheSecondByte", {{"Swap", {0x00, 0x01}}}, 0x3F8, 4, 1, 0x10, 0x98},
        // A value longer than 4 bytes is not read: X1 keeps Swap's bytes.
        ConfigCase{"LongValueActsMissing", {{"X1", {'1', '6', 'H', 0, 0}}}, 0x3F8, 4, 0, 0x00, 0x98},
        ConfigCase{"Windows95", {{"OSVersion", {0x00, 0x95}}}, 0x3F8, 4, 0, 0x10, 0x95}),
    [](const auto& info) { return std::string(info.param.name); });

// The three identity writes still happen, but the failed load writes no port, virtualises no IRQ
// and installs no hook.
TEST_F(LoadTest, PortAndIrqBothMissingFailsAfterTheThreeWrites) {
    fake.values.erase("Port");
    fake.values.erase("IRQ");
    EXPECT_NE(load(), 0u);
    EXPECT_EQ(fake.log({"regset"}),
              (std::vector<std::string>{"regset Vxd Init sz 5", "regset Vxd Version sz 7",
                                        "regset Support Chip sz 5"}));
    EXPECT_TRUE(fake.portWrites.empty());
    EXPECT_TRUE(fake.log({"virtualize", "mousedata", "hook"}).empty());
}

// With no key, all eight reads and all three writes are still attempted. Each fails, so "Vxd Init"
// never appears in the fake registry.
TEST_F(LoadTest, KeyMissingFailsEveryReadAndTheLoad) {
    fake.keyExists = false;
    EXPECT_NE(load(), 0u);
    EXPECT_EQ(fake.log({"regquery"}).size(), 8u);
    EXPECT_EQ(fake.log({"regset"}).size(), 3u);  // tried, and failed with the key
    EXPECT_EQ(fake.text("Vxd Init"), "<missing>");
    EXPECT_TRUE(fake.portWrites.empty());
}

// A handle of 0 skips unmask, EOI and mouse registration and leaves sysVM and the record's handle
// at 0. The API hook is still installed and the load still succeeds.
TEST_F(LoadTest, IrqThatCannotBeTakenStillLoadsWithoutRegistration) {
    fake.irqHandleToGive = 0;
    EXPECT_EQ(load(), 0u);
    EXPECT_TRUE(fake.log({"unmask", "eoi", "mousedata"}).empty());
    EXPECT_EQ(st().sysVM, 0u);
    EXPECT_EQ(get32(&record[driver::kPdrIrqHandle]), 0u);
    EXPECT_EQ(fake.log({"hook"}), (std::vector<std::string>{"hook 0C driver"}));
}

// The hook is only installed when the device reports kVmdVersionHooked; any other version leaves
// prevMouseApi null.
TEST_F(LoadTest, OtherMouseDeviceVersionIsNotHooked) {
    fake.vmdVersion = 0x0300;
    EXPECT_EQ(load(), 0u);
    EXPECT_TRUE(fake.log({"hook"}).empty());
    EXPECT_EQ(st().prevMouseApi, nullptr);
}

// The init message sent straight to KV_Control with an empty argument calls no service, writes no
// port and leaves the port at 0, yet still returns 0.
TEST_F(LoadTest, WithoutRecordNothingIsTouched) {
    EXPECT_EQ(KV_Control(driver::Sys_Dynamic_Device_Init, {}), 0u);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fake.portWrites.empty());
    EXPECT_EQ(st().port, 0);
}

TEST_F(LoadTest, ResidentModuleLoadedAgainRestoresTheLineSpeed) {
    start();
    driver::KV_Control(driver::Sys_Dynamic_Device_Exit, {});
    fake.clearLogs();
    ASSERT_EQ(load(), 0u);
    // LCR=83 sets the divisor latch bit, so divisor 6 (DLM=00, DLL=06) is written before LCR=03
    // selects 8 data bits with no parity. The divisor kept from the first start is restored
    // without a new initialisation.
    EXPECT_EQ(fake.portWrites, (std::vector<std::string>{"MCR=0B", "LCR=83", "DLM=00", "DLL=06", "LCR=03",
                                                         "MCR=0B", "IER=01"}));
}

// Stopping returns the API to the device's own procedure and only clears IER; the IRQ stays
// virtualised until unload.
TEST_F(LoadTest, StopRoutineTakesTheHookBackAndTheInterruptOff) {
    start();
    EXPECT_EQ(driver::KV_Stop(), 0u);
    EXPECT_EQ(fake.log({"hook"}), (std::vector<std::string>{"hook 0C vmd"}));
    EXPECT_EQ(fake.mouseApi, &FakePlatform::vmdOwnApi);
    EXPECT_EQ(fake.portWrites, (std::vector<std::string>{"IER=00"}));
}

TEST_F(LoadTest, StopRoutineWithOtherMouseDeviceVersionLeavesTheApiAlone) {
    fake.vmdVersion = 0x0300;
    start();
    EXPECT_EQ(driver::KV_Stop(), 0u);
    EXPECT_TRUE(fake.log({"hook"}).empty());
    EXPECT_EQ(fake.portWrites, (std::vector<std::string>{"IER=00"}));
}

// Since the stop already removed the hook, the unload only masks the IRQ and hands it back to
// default handling.
TEST_F(LoadTest, UnloadMasksAndGivesTheIrqBack) {
    start();
    driver::KV_Stop();
    fake.clearLogs();
    EXPECT_EQ(KV_Control(driver::Sys_Dynamic_Device_Exit, {}), 0u);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"mask 81", "default 81"}));
    EXPECT_TRUE(fake.portWrites.empty());
}

TEST_F(LoadTest, UnloadWithoutAnIrqOnlyTakesTheHookBack) {
    fake.irqHandleToGive = 0;
    start();
    // No IRQ, so no registration and no stop call: the unload itself removes the hook.
    EXPECT_EQ(KV_Control(driver::Sys_Dynamic_Device_Exit, {}), 0u);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"hook 0C vmd"}));
    fake.clearLogs();
    // A fresh module that gets an init with an empty argument installs nothing, so its exit has
    // nothing to undo.
    driver::KV_ModuleLoaded();
    driver::KV_Control(driver::Sys_Dynamic_Device_Init, {});  // loaded for a device-file open
    EXPECT_EQ(KV_Control(driver::Sys_Dynamic_Device_Exit, {}), 0u);
    EXPECT_TRUE(fake.calls.empty());
}

// Sequences of loads, stop calls and unloads as the host runs them (restarts, an IRQ that cannot
// be taken, a resident module loaded again): after each, the virtual mouse device's API chain
// holds at most one hook, and a call through it ends at the device's own procedure.
struct HookSequence {
    const char* name;
    // Each letter is one step, run in order; any other character is skipped.
    const char* steps;  // L load (fresh module), R load into the resident module, S stop, U unload
    bool irqTaken;
    bool hookedAtEnd;
};

class HookChainTest : public DriverTest, public ::testing::WithParamInterface<HookSequence> {};

TEST_P(HookChainTest, OneHookAtMostAndTheChainEndsAtTheMouseDevice) {
    if (!GetParam().irqTaken) fake.irqHandleToGive = 0;
    for (const char* step = GetParam().steps; *step; ++step) {
        switch (*step) {
            case 'L':
                // KV_ModuleLoaded runs before the load, so the module starts fresh; 'R' loads
                // without it and keeps the resident state.
                driver::KV_ModuleLoaded();
                ASSERT_EQ(load(), 0u);
                break;
            case 'R':
                ASSERT_EQ(load(), 0u);
                break;
            case 'S':
                driver::KV_Stop();
                break;
            case 'U':
                KV_Control(driver::Sys_Dynamic_Device_Exit, {});
                break;
        }
    }
    const bool hooked = GetParam().hookedAtEnd;
    EXPECT_EQ(fake.mouseApi, hooked ? &driver::mouseApiHook : &FakePlatform::vmdOwnApi);
    EXPECT_EQ(st().prevMouseApi, hooked ? &FakePlatform::vmdOwnApi : nullptr);
    // A call through the chain reaches the device's own procedure exactly once (a hook on top of
    // itself would never return).
    fake.clearLogs();
    // Only the first argument, 3, shows in the device procedure's log entry. Exactly one entry
    // proves the chain neither skips the device nor loops through the hook.
    fake.callMouseApi(3, 0, 0x1F, 0x2345);
    EXPECT_EQ(fake.log({"vmd-api"}), (std::vector<std::string>{"vmd-api 3"}));
}

// Without an IRQ nothing stops the driver, so each unload removes the hook and each load adds it
// again. "LRR" shows that loading again into a resident module does not stack a second hook.
INSTANTIATE_TEST_SUITE_P(Sequences, HookChainTest,
                         ::testing::Values(HookSequence{"LoadStopUnload", "LSU", true, false},
                                           HookSequence{"UnloadWithoutStop", "LU", true, false},
                                           HookSequence{"NoIrqUnloadThenLoad", "LUL", false, true},
                                           HookSequence{"NoIrqFiveRestarts", "LULULULULUL", false, true},
                                           HookSequence{"NoIrqRestartsEndUnloaded", "LULULU", false, false},
                                           HookSequence{"StopTwice", "LSSU", true, false},
                                           HookSequence{"ResidentLoadedAgain", "LRR", true, true},
                                           HookSequence{"ResidentAfterUnload", "LURU", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, OtherControlMessagesSucceedAndDoNothing) {
    start();
    // Every message here other than init and exit must return 0 with no service call and no port
    // write.
    for (uint32_t message : {0u, 1u, 3u, 5u, 0x10u, 0x1Du, 0x22u, 0x24u, 0xFFu}) {
        EXPECT_EQ(KV_Control(message, {}), 0u) << message;
    }
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fake.portWrites.empty());
}

}  // namespace
}  // namespace kv::test
