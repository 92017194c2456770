#pragma once
// The Korvalen key of a registry store, as the settings' typed accessors use it
// (settings::SettingsKey), for the programs that reach the store without the control panel.
#include <optional>
#include <string>

#include "common/settings.h"
#include "common/value_names.h"
#include "platform/registry/registry_store.h"

namespace kv::registry {

class KorvalenKey {
public:
    explicit KorvalenKey(RegistryStore& store) : store_(store) {}

    std::optional<Value> value(const char* name) {
        return store_.query(Hive::LocalMachine, reg::kKorvalenKey, name);
    }
    // RegistryError when the key is missing.
    void store(const char* name, const Value& v) {
        if (!store_.set(Hive::LocalMachine, reg::kKorvalenKey, name, v))
            throw RegistryError(std::string("cannot store \"") + name +
                                "\": the machine root has no Korvalen key");
    }
    void remove(const char* name) { store_.deleteValue(Hive::LocalMachine, reg::kKorvalenKey, name); }
    [[noreturn]] static void refuse(const char* name, settings::Refusal why) {
        throw RegistryError(
            std::string("cannot read \"") + name +
            "\": " + (why == settings::Refusal::Missing ? "it is missing" : "it is stored in another type"));
    }

private:
    RegistryStore& store_;
};

}  // namespace kv::registry
