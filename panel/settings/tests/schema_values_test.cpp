#include "panel/settings/schema_values.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/settings_schema.h"
#include "tests/support/temp_root.h"

namespace kv::settings {
namespace {

using reg::Encoding;
using reg::setting;

class SchemaValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        store().createKey(registry::Hive::LocalMachine, reg::kKorvalenKey);
        reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(reg::kKorvalenKey, false));
    }
    static registry::RegistryStore store() { return registry::RegistryStore::openDefault(); }
    std::optional<registry::Value> stored(const char* name) {
        return store().query(registry::Hive::LocalMachine, reg::kKorvalenKey, name);
    }
    void storeRaw(const char* name, const registry::Value& v) {
        store().set(registry::Hive::LocalMachine, reg::kKorvalenKey, name, v);
    }
    test::TempMachineRoot root;
    TRegistry reg;
};

// Every value of the table written through its encoding lands with that encoding's registry type
// and size, and reads back as written.
TEST_F(SchemaValuesTest, EveryValueRoundTripsInItsEncoding) {
    for (const reg::Setting& s : reg::kSettings) {
        SCOPED_TRACE(s.name);
        switch (s.encoding) {
            case Encoding::Text:
                writeSetting(reg, s, "3F8H");
                EXPECT_EQ(stored(s.name), registry::textValue("3F8H", false));
                EXPECT_EQ(readText(reg, s), "3F8H");
                break;
            case Encoding::Flag:
                writeSetting(reg, s, true);
                EXPECT_EQ(stored(s.name), registry::dwordValue(1));
                EXPECT_TRUE(readFlag(reg, s));
                writeSetting(reg, s, false);
                EXPECT_FALSE(readFlag(reg, s));
                break;
            case Encoding::Number:
                writeSetting(reg, s, s.clamp(-7));
                EXPECT_EQ(stored(s.name), registry::dwordValue(uint32_t(s.clamp(-7))));
                EXPECT_EQ(readNumber(reg, s), s.clamp(-7));
                break;
            case Encoding::BytePair:
                writeSetting(reg, s, std::array<uint8_t, 2>{0x03, 0xF8});
                EXPECT_EQ(stored(s.name), registry::binaryValue({0x03, 0xF8}));
                EXPECT_EQ(reg.ReadBytePair(s.name), (std::array<uint8_t, 2>{0x03, 0xF8}));
                break;
        }
    }
}

TEST_F(SchemaValuesTest, TextSettingsTakeNumbersInDecimal) {
    writeSetting(reg, setting(reg::kCursorOffsetDX), int32_t(-5));
    EXPECT_EQ(stored(reg::kCursorOffsetDX), registry::textValue("-5", false));
}

TEST_F(SchemaValuesTest, NumbersOutsideTheirRangeAreClampedAndAbsentOnesDefault) {
    struct Case {
        const char* name;
        std::optional<int32_t> storedNumber;
        int32_t read;
    } cases[] = {
        {reg::kCfgDKSpeed, std::nullopt, 500},
        {reg::kCfgDKSpeed, 50, 100},
        {reg::kCfgDKSpeed, 950, 900},
        {reg::kCfgDKSpeed, 333, 333},
        {reg::kCfgDKArea, std::nullopt, 50},
        {reg::kCfgDKArea, 5, 10},
        {reg::kCfgDKArea, 95, 90},
        {reg::kCfgDKArea, -1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " +
                     (c.storedNumber ? std::to_string(*c.storedNumber) : "absent"));
        reg.DeleteValue(c.name);
        if (c.storedNumber) storeRaw(c.name, registry::dwordValue(uint32_t(*c.storedNumber)));
        EXPECT_EQ(readNumber(reg, setting(c.name)), c.read);
    }
}

TEST_F(SchemaValuesTest, AbsentValuesReadAsTheSchemaSays) {
    EXPECT_THROW(readFlag(reg, setting(reg::kRestart)), ERegistryException) << "required";
    EXPECT_FALSE(readFlag(reg, setting(reg::kCtrlSound)));
    EXPECT_EQ(readText(reg, setting(reg::kVxdVersion)), "Unknown");
    EXPECT_EQ(readText(reg, setting(reg::kCursorOffsetDX)), "") << "its conversion fails at start-up";
    EXPECT_EQ(readText(reg, setting(reg::kCfgCom)), "");
    // A stored value of the wrong type is still refused, not replaced by the default.
    storeRaw(reg::kCfgDKSpeed, registry::textValue("500", false));
    EXPECT_THROW(readNumber(reg, setting(reg::kCfgDKSpeed)), ERegistryException);
}

TEST_F(SchemaValuesTest, AWriteInAnotherEncodingIsAProgrammingError) {
    EXPECT_THROW(writeSetting(reg, setting(reg::kRestart), "0"), std::logic_error);
    EXPECT_THROW(writeSetting(reg, setting(reg::kCfgCom), true), std::logic_error);
    EXPECT_THROW(writeSetting(reg, setting(reg::kCtrlSound), int32_t(1)), std::logic_error);
    EXPECT_THROW(writeSetting(reg, setting(reg::kPort), "3F8H"), std::logic_error);
    EXPECT_THROW(setting("NoSuchValue"), std::logic_error);
    EXPECT_FALSE(stored(reg::kRestart).has_value());
}

// The least the control panel needs to start: exactly the required values.
TEST_F(SchemaValuesTest, RequiredValuesAsInstalled) {
    registry::RegistryStore s = store();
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
