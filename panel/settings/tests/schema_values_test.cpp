/*
 * Checks that the typed settings accessors store exactly the bytes each value's earlier writers
 * stored, and read those bytes back. It also checks that they refuse values of another type, clamp
 * out-of-range numbers, and give absent values the schema's answer. The listed-port and
 * required-value helpers are tested the same way. Each test gets its own fixture, so it gets its
 * own root member, with the Korvalen key created and opened through TRegistry in SetUp. Helpers
 * reach the raw store directly, beneath the accessors, to plant bytes or to inspect what a write
 * left behind.
 */
#include "panel/settings/schema_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/settings.h"
#include "common/settings_schema.h"
#include "panel/settings/registry_access.h"
#include "platform/registry/korvalen_key.h"
#include "tests/support/temp_root.h"

namespace kv::settings {
namespace {

using Bytes = std::vector<uint8_t>;
using Pair = std::array<uint8_t, 2>;

// The accessors under test are called through reg, and the fixture's helpers compare their effect
// against the raw store.
class SchemaValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        store().createKey(registry::Hive::LocalMachine, reg::kKorvalenKey);
        reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
        // ASSERT_TRUE ends the test here when the panel's key cannot be opened, because every
        // accessor call below goes through reg.
        ASSERT_TRUE(reg.OpenKey(reg::kKorvalenKey, false));
    }
    // A new handle from openDefault is made on each call, so the helpers see what is stored, not
    // what reg holds.
    static registry::RegistryStore store() { return registry::RegistryStore::openDefault(); }
    std::optional<registry::Value> stored(const char* name) {
        return store().query(registry::Hive::LocalMachine, reg::kKorvalenKey, name);
    }
    void storeRaw(const char* name, const registry::Value& v) {
        store().set(registry::Hive::LocalMachine, reg::kKorvalenKey, name, v);
    }
    // Members are constructed in declaration order, so root exists before reg is built and
    // outlives it on destruction.
    test::TempMachineRoot root;
    TRegistry reg;
};

// The bytes each value's writers stored before the typed accessors: the driver's texts end with a
// zero byte, the control panel's do not; flags are 0 or 1 and numbers 4 bytes little-endian;
// byte pairs exactly 2 bytes.
struct TextCase {
    Text setting;
    std::string value;
    Bytes bytes;
};
struct FlagCase {
    Flag setting;
    bool value;
    Bytes bytes;
};
struct NumberCase {
    Number setting;
    int32_t value;
    Bytes bytes;
};
// There is no bytes field: the stored bytes are the two bytes of value, in order.
struct PairCase {
    BytePair setting;
    Pair value;
};

// The first five entries end with a zero byte, as the driver writes them; the rest do not.
// OldArrow's empty text is stored with no bytes at all.
const TextCase kTexts[] = {
    {VxdVersion, "3.1.01", {'3', '.', '1', '.', '0', '1', 0}},
    {VxdInit, "Fail", {'F', 'a', 'i', 'l', 0}},
    {SupportChip, "3509", {'3', '5', '0', '9', 0}},
    {ChipType, "Unknow", {'U', 'n', 'k', 'n', 'o', 'w', 0}},
    {ChipBaudRate, "19200", {'1', '9', '2', '0', '0', 0}},
    {CfgCom, "COM1", {'C', 'O', 'M', '1'}},
    {CfgIrq, "4", {'4'}},
    {CfgPort, "3F8H", {'3', 'F', '8', 'H'}},
    {UserIrq, "10", {'1', '0'}},
    {UserPort, "2e8h", {'2', 'e', '8', 'h'}},
    {OldArrow, "", {}},
    {CursorOffsetDX, "-5", {'-', '5'}},
    {CursorOffsetDY, "12", {'1', '2'}},
    {CfgX1, "1AH", {'1', 'A', 'H'}},
    {CfgX2, "E5H", {'E', '5', 'H'}},
    {CfgY1, "FFFFFFFDH", {'F', 'F', 'F', 'F', 'F', 'F', 'F', 'D', 'H'}},
    {CfgY2, "DBH", {'D', 'B', 'H'}},
    {InstallDir, "C:\\KV", {'C', ':', '\\', 'K', 'V'}},
};
// A flag is a REG_DWORD of four bytes: 1 0 0 0 for true and 0 0 0 0 for false.
const FlagCase kFlags[] = {
    {Restart, true, {1, 0, 0, 0}},         {IsComUserDef, false, {0, 0, 0, 0}},
    {CtrlRightPanel, true, {1, 0, 0, 0}},  {CtrlSound, false, {0, 0, 0, 0}},
    {CtrlLongBeep, true, {1, 0, 0, 0}},    {HideCursor, true, {1, 0, 0, 0}},
    {IsCursorOffset, false, {0, 0, 0, 0}},
};
// Worked example: 900 is 0x384, so little-endian it is 84 03 00 00; 10 is 0x0A, giving 0A 00 00
// 00.
const NumberCase kNumbers[] = {
    {CfgDKSpeed, 900, {0x84, 0x03, 0, 0}},
    {CfgDKArea, 10, {0x0A, 0, 0, 0}},
};
const PairCase kPairs[] = {
    {Firmware, {0x01, 0x2A}}, {OsVersion, {0x00, 0x98}}, {Port, {0x03, 0xF8}},
    {Irq, {0x00, 0x0A}},      {X1, {0x00, 0x1A}},        {X2, {0x00, 0xE5}},
    {Y1, {0x00, 0x17}},       {Y2, {0x00, 0xDB}},        {Swap, {0x00, 0x01}},
};

// Writes every case through key, checks the bytes stored and that each reads back as written.
template <class Key>
void roundTripEveryValue(Key& key, std::set<std::string>& covered,
                         const std::function<std::optional<registry::Value>(const char*)>& stored) {
    // Each table is checked the same way: write, compare the raw stored value, read back, and
    // record the name. SCOPED_TRACE tags any failure with the setting's name.
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.setting.name());
        c.setting.write(key, c.value);
        EXPECT_EQ(stored(c.setting.name()), (registry::Value{registry::REG_SZ, c.bytes}));
        EXPECT_EQ(c.setting.read(key), c.value);
        // A set is used, so a name written twice counts once, and the size check in the test
        // counts distinct names.
        covered.insert(c.setting.name());
    }
    for (const FlagCase& c : kFlags) {
        SCOPED_TRACE(c.setting.name());
        c.setting.write(key, c.value);
        EXPECT_EQ(stored(c.setting.name()), (registry::Value{registry::REG_DWORD, c.bytes}));
        EXPECT_EQ(c.setting.read(key), c.value);
        covered.insert(c.setting.name());
    }
    for (const NumberCase& c : kNumbers) {
        SCOPED_TRACE(c.setting.name());
        c.setting.write(key, c.value);
        EXPECT_EQ(stored(c.setting.name()), (registry::Value{registry::REG_DWORD, c.bytes}));
        EXPECT_EQ(c.setting.read(key), c.value);
        covered.insert(c.setting.name());
    }
    for (const PairCase& c : kPairs) {
        SCOPED_TRACE(c.setting.name());
        c.setting.write(key, c.value);
        EXPECT_EQ(stored(c.setting.name()),
                  (registry::Value{registry::REG_BINARY, Bytes(c.value.begin(), c.value.end())}));
        EXPECT_EQ(c.setting.read(key), c.value);
        covered.insert(c.setting.name());
    }
}

// Through the control panel's key and through the tools' adapter of the store alike, and no
// value of the table is left out.
TEST_F(SchemaValuesTest, EveryValueKeepsItsWritersBytes) {
    // The lambda lets the template query the fixture's store without knowing the fixture type.
    const auto query = [this](const char* name) { return stored(name); };
    // Both passes use the same cases. covered is fresh for each pass, so each key kind must cover
    // the whole table on its own.
    for (const bool panel : {true, false}) {
        SCOPED_TRACE(panel ? "TRegistry" : "KorvalenKey");
        std::set<std::string> covered;
        if (panel) {
            roundTripEveryValue(reg, covered, query);
        } else {
            // s is declared before key and stays in scope for the whole round trip that key makes
            // over it.
            registry::RegistryStore s = store();
            registry::KorvalenKey key(s);
            roundTripEveryValue(key, covered, query);
        }
        // This passes only when the four tables together name as many distinct values as
        // reg::kSettings holds.
        EXPECT_EQ(covered.size(), std::size(reg::kSettings));
    }
}

// A text with and without its terminating zero reads the same; a value stored in another type is
// refused by either key in its own words, not replaced by a default.
TEST_F(SchemaValuesTest, ReadsTakeEitherTextFormAndRefuseOtherTypes) {
    // The same text is stored once in each form, and both reads must return it unchanged.
    storeRaw(reg::kVxdInit, registry::textValue("Success", true));
    EXPECT_EQ(VxdInit.get(reg), "Success");
    storeRaw(reg::kVxdInit, registry::textValue("Success", false));
    EXPECT_EQ(VxdInit.get(reg), "Success");

    // Three wrong-typed values are planted: a text where a number belongs, three bytes where a
    // pair belongs, and a dword where a text belongs.
    storeRaw(reg::kCfgDKSpeed, registry::textValue("500", false));
    storeRaw(reg::kPort, registry::binaryValue({0x03, 0xF8, 0x00}));
    storeRaw(reg::kChipType, registry::dwordValue(3509));
    // try/catch is used instead of EXPECT_THROW so the exact message can be checked. ADD_FAILURE
    // is reached only if no exception is thrown.
    try {
        (void)CfgDKSpeed.get(reg);
        ADD_FAILURE() << "a text read as a number";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'Cfg_DKSpeed'");
    }
    // Each key kind refuses with its own exception type: ERegistryException through reg,
    // registry::RegistryError through KorvalenKey.
    EXPECT_THROW((void)Port.read(reg), ERegistryException) << "longer than a pair";
    registry::RegistryStore s = store();
    registry::KorvalenKey key(s);
    EXPECT_THROW((void)ChipType.read(key), registry::RegistryError);
}

// The cases imply CfgDKSpeed reads within 100..900 with a default of 500, and CfgDKArea within
// 10..90 with a default of 50.
TEST_F(SchemaValuesTest, NumbersOutsideTheirRangeAreClampedAndAbsentOnesDefault) {
    struct Case {
        Number setting;
        std::optional<int32_t> storedNumber;
        int32_t read;
    } cases[] = {
        {CfgDKSpeed, std::nullopt, 500},
        {CfgDKSpeed, 50, 100},
        {CfgDKSpeed, 950, 900},
        {CfgDKSpeed, 333, 333},
        {CfgDKArea, std::nullopt, 50},
        {CfgDKArea, 5, 10},
        {CfgDKArea, 95, 90},
        {CfgDKArea, -1, 10},
    };
    // Worked example for the last case: -1 is stored as uint32_t 0xFFFFFFFF, and it reads as 10.
    // It is therefore taken as signed -1 and raised to the lower bound, not as a huge unsigned
    // number lowered to 90.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting.name()) + " " +
                     (c.storedNumber ? std::to_string(*c.storedNumber) : "absent"));
        // Erasing first makes each case independent of values left by earlier cases for the same
        // setting.
        c.setting.erase(reg);
        if (c.storedNumber) storeRaw(c.setting.name(), registry::dwordValue(uint32_t(*c.storedNumber)));
        EXPECT_EQ(c.setting.get(reg), c.read);
    }
}

TEST_F(SchemaValuesTest, AbsentValuesReadAsTheSchemaSays) {
    // A required value has no default, so get throws with this message.
    try {
        (void)Restart.get(reg);
        ADD_FAILURE() << "a required flag read while absent";
    } catch (const ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to get data for 'Restart'");
    }
    // get gives CtrlSound's default of false, while read reports plainly that the value is absent.
    EXPECT_FALSE(CtrlSound.get(reg));
    EXPECT_FALSE(CtrlSound.read(reg).has_value());
    EXPECT_EQ(VxdVersion.get(reg), "Unknown");
    EXPECT_EQ(CursorOffsetDX.get(reg), "") << "its conversion fails at start-up";
    EXPECT_EQ(CfgCom.get(reg), "");
    EXPECT_FALSE(Firmware.read(reg).has_value());
}

// The installation's port table ends at the first port without an IRQ; an IRQ text reads as the
// driver is given it.
TEST_F(SchemaValuesTest, ListedPortsEndAtTheFirstMissingIrq) {
    // COM1's address is stored under a lower-case name and with a terminating zero, and it still
    // reads as 3F8H. COM2's IRQ "x" is returned as stored, not validated.
    storeRaw("COM1_IRQ", registry::textValue("4", false));
    storeRaw("com1_addr", registry::textValue("3F8H", true));
    storeRaw("COM2_IRQ", registry::textValue("x", false));
    storeRaw("COM4_IRQ", registry::textValue("3", false));
    const auto com1 = readListedPort(reg, 1);
    ASSERT_TRUE(com1);
    EXPECT_EQ(com1->irq, "4");
    EXPECT_EQ(com1->address, "3F8H");
    const auto com2 = readListedPort(reg, 2);
    ASSERT_TRUE(com2);
    EXPECT_EQ(com2->address, "") << "an absent address reads as empty";
    // COM3 is absent, so the table ends there even though COM4 is stored.
    EXPECT_FALSE(readListedPort(reg, 3));
    storeRaw("COM3_IRQ", registry::dwordValue(4));
    // A COM3 IRQ of the wrong type throws instead of ending the table.
    EXPECT_THROW(readListedPort(reg, 3), ERegistryException);
}

// The least the control panel needs to start: exactly the required values.
TEST_F(SchemaValuesTest, RequiredValuesAsInstalled) {
    registry::RegistryStore s = store();
    // Deleting the key first means the count below covers only what storeRequiredValues writes.
    s.deleteKey(registry::Hive::LocalMachine, reg::kKorvalenKey);
    storeRequiredValues(s);
    EXPECT_EQ(s.values(registry::Hive::LocalMachine, reg::kKorvalenKey).size(), 4u);
    EXPECT_EQ(stored(reg::kRestart), registry::dwordValue(0));
    EXPECT_EQ(stored(reg::kIsComUserDef), registry::dwordValue(0));
    EXPECT_EQ(stored(reg::kCursorOffsetDX), registry::textValue("0", false));
    EXPECT_EQ(stored(reg::kCursorOffsetDY), registry::textValue("0", false));
}

}  // namespace
}  // namespace kv::settings
