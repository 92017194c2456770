#pragma once
// The control panel's registry access: one open key at a time under a chosen root, with the
// results and error messages the control panel's handlers rely on.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/settings.h"
#include "platform/registry/registry_store.h"

namespace kv::settings {

// Raised for registry failures; what() is the message shown to the user.
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class RootKey { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER };

class TRegistry {
public:
    TRegistry();  // root HKEY_CURRENT_USER, no key open
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void setRootKey(RootKey root);
    // Makes the key current; false (and no current key) when it does not exist and canCreate is off.
    bool OpenKey(const std::string& key, bool canCreate);
    void CloseKey();
    // Opens and closes the key at once; the current key stays as it was.
    bool KeyExists(const std::string& key);
    bool ValueExists(const std::string& name);

    // Empty when absent; "Invalid data type for '%s'" when neither REG_SZ nor REG_EXPAND_SZ.
    std::string ReadString(const std::string& name);
    // "Failed to get data for '%s'" when absent; "Invalid data type for '%s'" when not REG_DWORD.
    int32_t ReadInteger(const std::string& name);
    bool ReadBool(const std::string& name);
    // Nothing read (nullopt) when absent; "Invalid data type for '%s'" when not REG_BINARY or
    // longer than 2 bytes. A shorter value fills the pair from the start, the rest stays 0.
    std::optional<std::array<uint8_t, 2>> ReadBytePair(const std::string& name);
    // The same reads for a value that may be absent (nullopt then), asking the store once.
    std::optional<std::string> ReadStringIfPresent(const std::string& name);
    std::optional<int32_t> ReadIntegerIfPresent(const std::string& name);
    std::optional<bool> ReadBoolIfPresent(const std::string& name);

    // "Failed to set data for '%s'" when no key is open or the store refuses.
    void WriteString(const std::string& name, const std::string& value);  // no terminating zero
    void WriteInteger(const std::string& name, int32_t value);
    void WriteBool(const std::string& name, bool value);
    void WriteBytePair(const std::string& name, std::array<uint8_t, 2> bytes);
    // No error when absent.
    void DeleteValue(const std::string& name);

    // The open key as the settings' typed accessors use it (settings::SettingsKey): the value
    // as stored, a write ("Failed to set data for '%s'"), a removal, and the errors of a read
    // refused ("Failed to get data for '%s'", "Invalid data type for '%s'").
    std::optional<registry::Value> value(const char* name) { return query(name); }
    void store(const char* name, const registry::Value& v) { write(name, v); }
    void remove(const char* name) { DeleteValue(name); }
    [[noreturn]] static void refuse(const char* name, Refusal why);

private:
    registry::Hive hive() const;
    std::optional<registry::Value> query(const std::string& name);
    static std::string textOf(const std::string& name, const registry::Value& v);
    static int32_t integerOf(const std::string& name, const registry::Value& v);
    void write(const std::string& name, const registry::Value& value);

    registry::RegistryStore store_;
    RootKey root_ = RootKey::HKEY_CURRENT_USER;
    std::optional<std::string> currentKey_;
};

}  // namespace kv::settings
