/*
 * Wraps one registry store with a chosen root and at most one current key, and turns its values
 * into typed reads and writes. Every read goes through query, which treats a missing current key
 * like an absent value and turns a store error into the read-failure message. The typed reads then
 * check the stored type and throw with the value's name. Every write goes through write, which
 * reports a missing key, a refused set and a store error with one message.
 */
#include "panel/settings/registry_access.h"

#include <algorithm>

namespace kv::settings {

using registry::Value;

namespace {
// Puts name in place of the first %s; every format passed here holds exactly one.
std::string withName(const char* format, const std::string& name) {
    std::string text = format;
    return text.replace(text.find("%s"), 2, name);
}
}  // namespace

TRegistry::TRegistry() : store_(registry::RegistryStore::openDefault()) {}
TRegistry::~TRegistry() = default;

void TRegistry::setRootKey(RootKey root) {
    // Closing first means the current key never belongs to a root other than root_.
    CloseKey();
    root_ = root;
}

registry::Hive TRegistry::hive() const {
    // Any root other than HKEY_LOCAL_MACHINE maps to the current user's hive.
    return root_ == RootKey::HKEY_LOCAL_MACHINE ? registry::Hive::LocalMachine : registry::Hive::CurrentUser;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    // Closed even when the open fails, so a failed open leaves no current key and later reads act
    // as if values were absent.
    CloseKey();
    if (!store_.keyExists(hive(), key)) {
        if (!canCreate) return false;
        store_.createKey(hive(), key);
    }
    currentKey_ = key;
    return true;
}

void TRegistry::CloseKey() {
    currentKey_.reset();
}

bool TRegistry::KeyExists(const std::string& key) {
    return store_.keyExists(hive(), key);
}

// A store that cannot be read fails the read as an absent value would, in the same words.
std::optional<Value> TRegistry::query(const std::string& name) {
    if (!currentKey_) return std::nullopt;
    try {
        return store_.query(hive(), *currentKey_, name);
    } catch (const registry::RegistryError&) {
        throw ERegistryException(withName("Failed to get data for '%s'", name));
    }
}

void TRegistry::refuse(const char* name, Refusal why) {
    throw ERegistryException(withName(
        why == Refusal::Missing ? "Failed to get data for '%s'" : "Invalid data type for '%s'", name));
}

bool TRegistry::ValueExists(const std::string& name) {
    return query(name).has_value();
}

std::string TRegistry::textOf(const std::string& name, const Value& v) {
    if (v.type != registry::REG_SZ && v.type != registry::REG_EXPAND_SZ)
        throw ERegistryException(withName("Invalid data type for '%s'", name));
    return registry::textOf(v);
}

int32_t TRegistry::integerOf(const std::string& name, const Value& v) {
    // Exactly four bytes are needed; any other length is a type error even under REG_DWORD.
    if (v.type != registry::REG_DWORD || v.data.size() != 4)
        throw ERegistryException(withName("Invalid data type for '%s'", name));
    // Little-endian: the bytes FB FF FF FF give 0xFFFFFFFB, read as -5.
    return int32_t(uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 |
                   uint32_t(v.data[3]) << 24);
}

std::string TRegistry::ReadString(const std::string& name) {
    // An empty stored text and an absent value both give an empty string here.
    return ReadStringIfPresent(name).value_or(std::string());
}

int32_t TRegistry::ReadInteger(const std::string& name) {
    const auto value = ReadIntegerIfPresent(name);
    if (!value) throw ERegistryException(withName("Failed to get data for '%s'", name));
    return *value;
}

bool TRegistry::ReadBool(const std::string& name) {
    return ReadInteger(name) != 0;
}

std::optional<std::string> TRegistry::ReadStringIfPresent(const std::string& name) {
    const auto v = query(name);
    if (!v) return std::nullopt;
    return textOf(name, *v);
}

std::optional<int32_t> TRegistry::ReadIntegerIfPresent(const std::string& name) {
    const auto v = query(name);
    if (!v) return std::nullopt;
    return integerOf(name, *v);
}

std::optional<bool> TRegistry::ReadBoolIfPresent(const std::string& name) {
    const auto value = ReadIntegerIfPresent(name);
    if (!value) return std::nullopt;
    return *value != 0;
}

std::optional<std::array<uint8_t, 2>> TRegistry::ReadBytePair(const std::string& name) {
    auto v = query(name);
    if (!v) return std::nullopt;
    // Zero, one or two bytes are accepted; a single byte 0x03 reads as {0x03, 0x00}.
    if (v->type != registry::REG_BINARY || v->data.size() > 2)
        throw ERegistryException(withName("Invalid data type for '%s'", name));
    std::array<uint8_t, 2> pair{};
    std::copy(v->data.begin(), v->data.end(), pair.begin());
    return pair;
}

void TRegistry::write(const std::string& name, const Value& value) {
    bool stored = false;
    try {
        // With no current key the store is not asked.
        stored = currentKey_ && store_.set(hive(), *currentKey_, name, value);
    } catch (const registry::RegistryError&) {
        stored = false;
    }
    if (!stored) throw ERegistryException(withName("Failed to set data for '%s'", name));
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    write(name, registry::textValue(value, false));
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
    // Cast to unsigned, so -5 is stored as 0xFFFFFFFB and reads back as -5.
    write(name, registry::dwordValue(uint32_t(value)));
}

void TRegistry::WriteBool(const std::string& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteBytePair(const std::string& name, std::array<uint8_t, 2> bytes) {
    write(name, registry::binaryValue({bytes[0], bytes[1]}));
}

void TRegistry::DeleteValue(const std::string& name) {
    // Without a current key nothing happens.
    if (currentKey_) store_.deleteValue(hive(), *currentKey_, name);
}

}  // namespace kv::settings
