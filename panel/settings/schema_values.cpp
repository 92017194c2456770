/*
 * Encodes the default value of each required setting the way the control panel stores it, and
 * writes them all into the Korvalen key under the local machine hive. A setting stored as a byte
 * pair holds no single number, so reaching one is a logic error.
 */
#include "panel/settings/schema_values.h"

#include <stdexcept>

namespace kv::settings {

using reg::Encoding;
using reg::Setting;
using reg::WhenAbsent;

namespace {

// The value as stored: a text without a terminating zero byte, as the control panel writes it.
registry::Value storedValue(const Setting& s, int32_t value) {
    switch (s.encoding) {
        case Encoding::Text:
            // Decimal text, so -5 is stored as the two characters -5.
            return registry::textValue(std::to_string(value), false);
        case Encoding::Flag:
            // Any nonzero value is stored as 1.
            return registry::dwordValue(value != 0 ? 1 : 0);
        case Encoding::Number:
            return registry::dwordValue(uint32_t(value));
        case Encoding::BytePair:
            break;
    }
    throw std::logic_error(std::string("'") + s.name + "' holds no single number");
}

}  // namespace

std::vector<registry::NamedValue> requiredValuesAsInstalled() {
    std::vector<registry::NamedValue> values;
    for (const Setting& s : reg::kSettings)
        if (s.whenAbsent == WhenAbsent::Required) values.push_back({s.name, storedValue(s, s.value)});
    return values;
}

void storeRequiredValues(registry::RegistryStore& store) {
    store.createKey(registry::Hive::LocalMachine, reg::kKorvalenKey);
    for (const auto& v : requiredValuesAsInstalled())
        store.set(registry::Hive::LocalMachine, reg::kKorvalenKey, v.name, v.value);
}

}  // namespace kv::settings
