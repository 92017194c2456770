#include "panel/settings/schema_values.h"

#include <stdexcept>

namespace kv::settings {

using reg::Encoding;
using reg::Setting;
using reg::WhenAbsent;

namespace {
void expect(const Setting& s, Encoding encoding) {
    if (s.encoding != encoding)
        throw std::logic_error(std::string("'") + s.name + "' is not stored in that encoding");
}
}  // namespace

void writeSetting(TRegistry& reg, const Setting& s, bool on) {
    expect(s, Encoding::Flag);
    reg.WriteBool(s.name, on);
}

void writeSetting(TRegistry& reg, const Setting& s, int32_t value) {
    if (s.encoding == Encoding::Text) return reg.WriteString(s.name, std::to_string(value));
    expect(s, Encoding::Number);
    reg.WriteInteger(s.name, value);
}

void writeSetting(TRegistry& reg, const Setting& s, std::string_view text) {
    expect(s, Encoding::Text);
    reg.WriteString(s.name, std::string(text));
}

void writeSetting(TRegistry& reg, const Setting& s, const char* text) {
    writeSetting(reg, s, std::string_view(text));
}

void writeSetting(TRegistry& reg, const Setting& s, std::array<uint8_t, 2> bytes) {
    expect(s, Encoding::BytePair);
    reg.WriteBytePair(s.name, bytes);
}

bool readFlag(TRegistry& reg, const Setting& s) {
    expect(s, Encoding::Flag);
    if (s.whenAbsent == WhenAbsent::Required) return reg.ReadBool(s.name);
    return reg.ReadBoolIfPresent(s.name).value_or(false);
}

int32_t readNumber(TRegistry& reg, const Setting& s) {
    expect(s, Encoding::Number);
    if (s.whenAbsent == WhenAbsent::Required) return s.clamp(reg.ReadInteger(s.name));
    return s.clamp(reg.ReadIntegerIfPresent(s.name).value_or(s.value));
}

std::string readText(TRegistry& reg, const Setting& s) {
    expect(s, Encoding::Text);
    if (s.defaultText) return reg.ReadStringIfPresent(s.name).value_or(s.defaultText);
    return reg.ReadString(s.name);
}

void deleteSetting(TRegistry& reg, const Setting& s) {
    reg.DeleteValue(s.name);
}

std::optional<bool> readFlagIfPresent(TRegistry& reg, const Setting& s) {
    expect(s, Encoding::Flag);
    return reg.ReadBoolIfPresent(s.name);
}

std::optional<std::string> readTextIfPresent(TRegistry& reg, const Setting& s) {
    expect(s, Encoding::Text);
    return reg.ReadStringIfPresent(s.name);
}

std::optional<std::array<uint8_t, 2>> readBytePair(TRegistry& reg, const Setting& s) {
    expect(s, Encoding::BytePair);
    return reg.ReadBytePair(s.name);
}

std::optional<ListedPort> readListedPort(TRegistry& reg, int number) {
    const std::string port = "COM" + std::to_string(number);
    auto irq = reg.ReadStringIfPresent(port + reg::kComIrqSuffix);
    if (!irq) return std::nullopt;
    return ListedPort{std::move(*irq), reg.ReadString(port + reg::kComAddrSuffix)};
}

namespace {

// The value as stored: a text without a terminating zero byte, as the control panel writes it.
registry::Value storedValue(const Setting& s, int32_t value) {
    switch (s.encoding) {
        case Encoding::Text:
            return registry::textValue(std::to_string(value), false);
        case Encoding::Flag:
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
