// The installer's registry file against the settings schema: it must leave every value the control
// panel requires, as a fresh installation holds it, and store each value the schema knows in the
// schema's encoding.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>

#include "common/settings_schema.h"
#include "panel/settings/schema_values.h"
#include "platform/registry/registry_file.h"
#include "tools/kvreg/installation.h"

namespace kv {
namespace {

using registry::RegFileOp;

// Parses the installer's registry file and keeps only the values set under HKEY_LOCAL_MACHINE on
// the Korvalen key, matching the key name in any letter case. A parse error fails the calling test
// but still returns whatever operations were parsed.
std::vector<RegFileOp> korvalenValues() {
    const auto parsed = registry::parseRegistryFile(install::installationRegistryFile());
    EXPECT_FALSE(parsed.error.has_value());
    std::vector<RegFileOp> values;
    for (const auto& op : parsed.ops)
        if (op.kind == RegFileOp::SetValue && op.hive == registry::Hive::LocalMachine &&
            strcasecmp(op.key.c_str(), reg::kKorvalenKey) == 0)
            values.push_back(op);
    return values;
}

// Linear, case-insensitive lookup in the schema; nullptr for a name the schema does not list.
const reg::Setting* schemaEntry(const std::string& name) {
    for (const auto& s : reg::kSettings)
        if (strcasecmp(s.name, name.c_str()) == 0) return &s;
    return nullptr;
}

// Flag and Number both require a 4-byte DWORD, and BytePair a 2-byte binary. A value outside these
// encodings falls through to false.
bool storedAs(const registry::Value& v, reg::Encoding encoding) {
    switch (encoding) {
        case reg::Encoding::Text:
            return v.type == registry::REG_SZ;
        case reg::Encoding::Flag:
        case reg::Encoding::Number:
            return v.type == registry::REG_DWORD && v.data.size() == 4;
        case reg::Encoding::BytePair:
            return v.type == registry::REG_BINARY && v.data.size() == 2;
    }
    return false;
}

TEST(InstallationSchema, HoldsEveryRequiredValueAsAFreshInstallation) {
    const auto values = korvalenValues();
    // Each required value must be present with the same type and text. Raw bytes are compared only
    // for non-string types, so strings are matched by their text alone.
    for (const auto& required : settings::requiredValuesAsInstalled()) {
        SCOPED_TRACE(required.name);
        auto it = std::find_if(values.begin(), values.end(), [&](const RegFileOp& op) {
            return strcasecmp(op.name.c_str(), required.name.c_str()) == 0;
        });
        ASSERT_NE(it, values.end()) << "the installation leaves it out";
        EXPECT_EQ(it->value.type, required.value.type);
        EXPECT_EQ(registry::textOf(it->value), registry::textOf(required.value));
        if (required.value.type != registry::REG_SZ) {
            EXPECT_EQ(it->value.data, required.value.data);
        }
    }
}

TEST(InstallationSchema, StoresEachValueInItsSchemaEncoding) {
    int known = 0;
    for (const auto& op : korvalenValues()) {
        const reg::Setting* s = schemaEntry(op.name);
        // Counted only when the schema knows the name.
        if (!s) continue;  // the per-port values
        SCOPED_TRACE(op.name);
        ++known;
        EXPECT_TRUE(storedAs(op.value, s->encoding));
    }
    // Requiring more than four guards against the loop passing with next to nothing checked.
    EXPECT_GT(known, 4);
}

}  // namespace
}  // namespace kv
