#pragma once
// The control panel's own facts about its settings that the typed accessors (common/settings.h)
// do not hold: the trackbars' scales and what a fresh installation stores.
#include <cstdint>
#include <vector>

#include "common/settings_schema.h"
#include "platform/registry/registry_store.h"

namespace kv::settings {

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
