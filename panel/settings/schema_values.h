#pragma once
// Reads and writes of the Korvalen key's values in the encoding the settings schema gives each,
// with its default, range and required-ness. The key must be open on the registry access.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings_schema.h"
#include "panel/settings/registry_access.h"
#include "platform/registry/registry_store.h"

namespace kv::settings {

// A flag as 0 or 1.
void writeSetting(TRegistry& reg, const reg::Setting& s, bool on);
// A number as itself; a text in decimal.
void writeSetting(TRegistry& reg, const reg::Setting& s, int32_t value);
void writeSetting(TRegistry& reg, const reg::Setting& s, std::string_view text);
void writeSetting(TRegistry& reg, const reg::Setting& s, const char* text);
void writeSetting(TRegistry& reg, const reg::Setting& s, std::array<uint8_t, 2> bytes);
// A writer that passes what the schema does not store that way is a programming error
// (std::logic_error).

// A flag; when absent a required one fails ("Failed to get data for '%s'"), any other is off.
bool readFlag(TRegistry& reg, const reg::Setting& s);
// A number; when absent a required one fails, any other is its default. Kept in its range.
int32_t readNumber(TRegistry& reg, const reg::Setting& s);
// A text; when absent its default text, or empty.
std::string readText(TRegistry& reg, const reg::Setting& s);

void deleteSetting(TRegistry& reg, const reg::Setting& s);

// For readers that leave what a value controls as it is when the value is absent.
std::optional<bool> readFlagIfPresent(TRegistry& reg, const reg::Setting& s);
std::optional<std::string> readTextIfPresent(TRegistry& reg, const reg::Setting& s);
std::optional<std::array<uint8_t, 2>> readBytePair(TRegistry& reg, const reg::Setting& s);

// A port the installation listed ("COMn_IRQ" and "COMn_ADDR"); none when "COMn_IRQ" is absent.
struct ListedPort {
    std::string irq;
    std::string address;
};
std::optional<ListedPort> readListedPort(TRegistry& reg, int number);

// The Setting tab's trackbars run the other way round from what they set: the faster the
// double-click, the further right the knob.
constexpr int32_t clickTimeOfTrackBar(int position) {
    return 1000 - position;
}
constexpr int trackBarOfClickTime(int32_t milliseconds) {
    return int(1000 - milliseconds);
}
constexpr int32_t clickAreaOfTrackBar(int position) {
    return 100 - position;
}
constexpr int trackBarOfClickArea(int32_t area) {
    return int(100 - area);
}

// What a fresh installation holds of the values the schema calls required.
std::vector<registry::NamedValue> requiredValuesAsInstalled();
// Creates the Korvalen key (when missing) and stores requiredValuesAsInstalled() in it: the least
// a root needs for the control panel to start.
void storeRequiredValues(registry::RegistryStore& store);

}  // namespace kv::settings
