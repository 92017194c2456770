/*
 * Checks that registry-file text is parsed into operations and applied to a store in a temporary
 * machine root. It covers every value form, deletions, refused files with the line they name,
 * continued hex lists, names holding "/" or a zero byte, and an export that imports back
 * unchanged. Parsing always comes first, and the operations are applied only when the parse
 * reports no error, so a refused file never touches the store.
 */
#include "platform/registry/registry_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace kv::registry {
namespace {

constexpr Hive HKLM = Hive::LocalMachine;

class RegistryFileTest : public ::testing::Test {
protected:
    // Returns the parse result even when it was applied, so tests can check the error's line and
    // message and whether any operations came out.
    RegFileParse import(const std::string& text) {
        auto parsed = parseRegistryFile(text);
        if (!parsed.error) applyRegistryFile(store, parsed.ops);
        return parsed;
    }
    // Declared before store, so the root is set up before openDefault() creates the registry file
    // in it, and it outlives the store's connection.
    test::TempMachineRoot root;
    RegistryStore store = RegistryStore::openDefault();
};

TEST_F(RegistryFileTest, ImportsEveryForm) {
    // Uses the Windows 5.00 header with CRLF line ends; the other tests use REGEDIT4 with bare
    // newlines.
    auto r = import(
        "Windows Registry Editor Version 5.00\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen]\r\n"
        "\"Restart\"=dword:0000000a\r\n"
        "\"Port\"=hex:03,f8\r\n"
        "\"Path\"=\"C:\\\\Program Files\\\\Korvalen \\\"quoted\\\"\"\r\n"
        "@=\"default\"\r\n"
        "\"Expand\"=hex(2):25,00\r\n"
        "\"Multi\"=hex(7):61,00,\\\r\n"
        "  62,00,00\r\n"
        "\"Odd\"=hex(b):01\r\n"
        "[HKEY_CURRENT_USER\\Control Panel\\Cursors]\r\n"
        "\"Arrow\"=\"\"\r\n");
    ASSERT_FALSE(r.error) << r.error->message;
    const std::string k = "SOFTWARE\\Korvalen";
    // dword text is hexadecimal: 0000000a reads as 10.
    EXPECT_EQ(store.query(HKLM, k, "Restart"), dwordValue(10));
    EXPECT_EQ(store.query(HKLM, k, "Port"), binaryValue({0x03, 0xF8}));
    EXPECT_EQ(textOf(*store.query(HKLM, k, "Path")), "C:\\Program Files\\Korvalen \"quoted\"");
    // The @ name in the file is the value queried with the empty name.
    EXPECT_EQ(textOf(*store.query(HKLM, k, "")), "default");
    EXPECT_EQ(store.query(HKLM, k, "Expand"), (Value{REG_EXPAND_SZ, {0x25, 0x00}}));
    // The continued hex(7) list joins 61,00 with 62,00,00 into five bytes.
    EXPECT_EQ(store.query(HKLM, k, "Multi"), (Value{REG_MULTI_SZ, {0x61, 0x00, 0x62, 0x00, 0x00}}));
    // A type number with no name of its own is stored as written.
    EXPECT_EQ(store.query(HKLM, k, "Odd")->type, 0xBu);
    EXPECT_TRUE(store.valueExists(Hive::CurrentUser, "Control Panel\\Cursors", "Arrow"));
}

TEST_F(RegistryFileTest, DeletesKeysAndValues) {
    import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"x\"=dword:1\n\"y\"=dword:2\n[HKEY_LOCAL_MACHINE\\C]\n");
    // "=-" removes one value and "[-...]" removes a whole key, while y, which is not named, stays.
    auto r = import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"x\"=-\n[-HKEY_LOCAL_MACHINE\\C]\n");
    ASSERT_FALSE(r.error);
    EXPECT_FALSE(store.valueExists(HKLM, "A\\B", "x"));
    EXPECT_TRUE(store.valueExists(HKLM, "A\\B", "y"));
    EXPECT_FALSE(store.keyExists(HKLM, "C"));
}

TEST_F(RegistryFileTest, BadLineRefusesTheWholeFile) {
    struct Case {
        const char* text;
        int line;
    } cases[] = {
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=dword:1\n\"b\"=dword:xyz\n", 4},
        {"REGEDIT4\n\"a\"=\"outside a key\"\n", 2},
        {"REGEDIT4\n[HKEY_NOWHERE\\K]\n", 2},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=hex:1,zz\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"unterminated\n", 3},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K\n", 2},
        {"[HKEY_LOCAL_MACHINE\\K]\n", 1},
        {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=\"x\\n\"\n", 3},
    };
    // Every case has a bad line, so r.ops must be empty: a parse that fails hands back no partial
    // list.
    for (const auto& c : cases) {
        auto r = import(c.text);
        ASSERT_TRUE(r.error) << c.text;
        EXPECT_EQ(r.error->line, c.line) << c.text << ": " << r.error->message;
        EXPECT_TRUE(r.ops.empty());
    }
    // Several cases name K before their bad line, yet none of it was applied.
    EXPECT_FALSE(store.keyExists(HKLM, "K"));
}

// Hex lists go on over lines that end in a backslash; nothing else does.
TEST_F(RegistryFileTest, ContinuedLinesJoinOnlyForHexLists) {
    struct Case {
        const char* lines;  // after the header and the key
        const char* name;
        Value value;
    } cases[] = {
        {"\"a\"=hex:01,\\\n  02,\\\r\n  03\n", "a", binaryValue({1, 2, 3})},
        {"\"a\"=hex:01,02, \\  \n\t03\n", "a", binaryValue({1, 2, 3})},
        {"\"a\"=hex(7):61,00,\\\n00\n", "a", Value{REG_MULTI_SZ, {0x61, 0, 0}}},
        {"\"a\"=\"ends in \\\\\"\n\"b\"=dword:1\n", "a", textValue("ends in \\", true)},
        {"\"a\"=\"ends in \\\\\"\n\"b\"=dword:1\n", "b", dwordValue(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        auto r = import(std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n") + c.lines);
        ASSERT_FALSE(r.error) << r.error->line << ": " << r.error->message;
        EXPECT_EQ(store.query(HKLM, "K", c.name), c.value);
        // Clears K so each case starts from an empty key.
        store.deleteKey(HKLM, "K");
    }
    // An error after a continued value names the line where its own text starts.
    auto r = import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"a\"=hex:01,\\\n02,\\\n03\n\"b\"=dword:zz\n");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, 6);
}

// A key name keeps its "/"; a zero byte in a name refuses the file.
TEST_F(RegistryFileTest, NamesInFiles) {
    // The "/" is part of the name, not a separator: A/B is one subkey of SOFTWARE.
    auto r = import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A/B]\n\"x/y\"=dword:1\n");
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(store.subkeys(HKLM, "SOFTWARE"), std::vector<std::string>{"A/B"});
    EXPECT_EQ(store.query(HKLM, "SOFTWARE\\A/B", "x/y"), dwordValue(1));
    EXPECT_FALSE(store.keyExists(HKLM, "SOFTWARE\\A"));
    EXPECT_NE(exportRegistry(store, HKLM, "SOFTWARE").find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\A/B]"),
              std::string::npos);

    using namespace std::string_literals;
    // The s suffix makes std::string literals keep the embedded zero byte; a plain char literal
    // would end there.
    for (const std::string& text : {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\N]\n\"a\0b\"=dword:1\n"s,
                                    "REGEDIT4\n[HKEY_LOCAL_MACHINE\\N\0M]\n"s}) {
        auto refused = import(text);
        ASSERT_TRUE(refused.error);
        EXPECT_NE(refused.error->message.find("zero byte"), std::string::npos) << refused.error->message;
    }
    EXPECT_FALSE(store.keyExists(HKLM, "N"));
}

TEST_F(RegistryFileTest, ExportImportsBackToTheSameValues) {
    store.createKey(HKLM, "SOFTWARE\\Korvalen\\Sub");
    const std::string k = "SOFTWARE\\Korvalen";
    // uint8_t(i * 7) wraps modulo 256, so the bytes vary along the whole buffer.
    std::vector<uint8_t> longBinary(70000);  // past 64 KiB: thousands of continued lines
    for (size_t i = 0; i < longBinary.size(); ++i) longBinary[i] = uint8_t(i * 7);
    std::vector<NamedValue> values = {
        {"Vxd Init", textValue("Success", true)},
        {"Quote\"d", textValue("a\\b \"c\"", true)},
        {"Restart", dwordValue(0xDEADBEEF)},
        {"Long", binaryValue(longBinary)},
        {"Expand", Value{REG_EXPAND_SZ, {'%', 'a', '%', 0}}},
        {"Control", textValue("line\nbreak", true)},
    };
    for (const auto& v : values) store.set(HKLM, k, v.name, v.value);
    store.set(HKLM, k + "\\Sub", "", dwordValue(1));

    std::string text = exportRegistry(store, HKLM, "software\\korvalen");
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen]"), std::string::npos);
    EXPECT_NE(text.find("\"Restart\"=dword:deadbeef"), std::string::npos);
    EXPECT_NE(text.find("\"Vxd Init\"=\"Success\""), std::string::npos);

    // Removing SOFTWARE means every value afterwards comes only from the exported text.
    store.deleteKey(HKLM, "SOFTWARE");
    auto r = import(text);
    ASSERT_FALSE(r.error) << r.error->line << ": " << r.error->message << "\n" << text;
    for (const auto& v : values) EXPECT_EQ(store.query(HKLM, k, v.name), v.value) << v.name;
    EXPECT_EQ(store.query(HKLM, k + "\\Sub", ""), dwordValue(1));
}

}  // namespace
}  // namespace kv::registry
