/*
 * Checks TRegistry against the default store, with HKEY_LOCAL_MACHINE as root and the Korvalen key
 * open. It covers texts with and without a terminating zero, absent values, wrong types, round
 * trips and a missing key. Raw values are set through a separate store instance, so their exact
 * type and bytes are set directly.
 */
#include "panel/settings/registry_access.h"

#include <gtest/gtest.h>

#include "common/value_names.h"
#include "tests/support/temp_root.h"

namespace kv::settings {
namespace {

class TRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry::RegistryStore::openDefault().createKey(registry::Hive::LocalMachine, reg::kKorvalenKey);
        reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey("Software\\Korvalen", false));
    }
    void storeRaw(const char* name, const registry::Value& v) {
        registry::RegistryStore::openDefault().set(registry::Hive::LocalMachine, reg::kKorvalenKey, name, v);
    }
    // Returns the message of an ERegistryException thrown by f, or "no error"; any other exception
    // passes through.
    static std::string errorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const ERegistryException& e) {
            return e.what();
        }
        return "no error";
    }
    // Declared before reg, so root is constructed before reg opens its store.
    test::TempMachineRoot root;
    TRegistry reg;
};

TEST_F(TRegistryTest, TextsWithAndWithoutTerminatingZeroReadTheSame) {
    storeRaw("A", registry::textValue("Success", true));
    reg.WriteString("B", "Success");
    EXPECT_EQ(reg.ReadString("A"), "Success");
    EXPECT_EQ(reg.ReadString("B"), "Success");
    auto stored =
        registry::RegistryStore::openDefault().query(registry::Hive::LocalMachine, reg::kKorvalenKey, "B");
    // Seven bytes for the seven characters of Success.
    EXPECT_EQ(stored->data.size(), 7u) << "the control panel writes texts without a terminating zero";
}

TEST_F(TRegistryTest, AbsentValues) {
    EXPECT_EQ(reg.ReadString("Cfg_COM"), "");
    EXPECT_FALSE(reg.ReadBytePair("Port"));
    EXPECT_FALSE(reg.ValueExists("Port"));
    // ReadBool fails as ReadInteger does, with the same message.
    EXPECT_EQ(errorOf([&] { reg.ReadBool("Restart"); }), "Failed to get data for 'Restart'");
    EXPECT_EQ(errorOf([&] { reg.ReadInteger("Cfg_DKSpeed"); }), "Failed to get data for 'Cfg_DKSpeed'");
    reg.DeleteValue("Nothing");  // no error
}

TEST_F(TRegistryTest, WrongTypesName) {
    storeRaw("Text", registry::textValue("1", false));
    storeRaw("Number", registry::dwordValue(1));
    storeRaw("Long", registry::binaryValue({1, 2, 3}));
    EXPECT_EQ(errorOf([&] { reg.ReadInteger("Text"); }), "Invalid data type for 'Text'");
    EXPECT_EQ(errorOf([&] { reg.ReadString("Number"); }), "Invalid data type for 'Number'");
    EXPECT_EQ(errorOf([&] { reg.ReadBytePair("Number"); }), "Invalid data type for 'Number'");
    EXPECT_EQ(errorOf([&] { reg.ReadBytePair("Long"); }), "Invalid data type for 'Long'");
}

TEST_F(TRegistryTest, RoundTrips) {
    reg.WriteBool("Restart", true);
    reg.WriteInteger("Cfg_DKSpeed", -5);
    reg.WriteBytePair("Port", {0x03, 0xF8});
    // Names are looked up without regard to case: restart and PORT find the values written as
    // Restart and Port.
    EXPECT_TRUE(reg.ReadBool("restart"));
    EXPECT_EQ(reg.ReadInteger("Cfg_DKSpeed"), -5);
    EXPECT_EQ(reg.ReadBytePair("PORT"), (std::array<uint8_t, 2>{0x03, 0xF8}));
    reg.DeleteValue("Port");
    EXPECT_FALSE(reg.ValueExists("Port"));
}

TEST_F(TRegistryTest, MissingKeyMakesWritesFail) {
    // The failed open leaves no current key, so reads find nothing and writes fail.
    EXPECT_FALSE(reg.OpenKey("SOFTWARE\\Nowhere", false));
    EXPECT_EQ(reg.ReadString("x"), "");
    EXPECT_EQ(errorOf([&] { reg.WriteString("Cfg_COM", "COM1"); }), "Failed to set data for 'Cfg_COM'");
    EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Nowhere"));
    // With canCreate the key is made, and after that it exists.
    EXPECT_TRUE(reg.OpenKey("SOFTWARE\\Nowhere", true));
    EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Nowhere"));
}

}  // namespace
}  // namespace kv::settings
