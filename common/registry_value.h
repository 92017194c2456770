#pragma once
// A registry value as stored: its type and its bytes, exactly as written. Shared by the store
// and the settings' typed accessors, which encode into it and decode from it.
#include <cstdint>
#include <string>
#include <vector>

namespace kv::registry {

// Value types, numbered as Windows numbers them.
enum ValueType : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_MULTI_SZ = 7,
};

struct Value {
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    bool operator==(const Value&) const = default;
};

Value textValue(const std::string& text, bool withTerminatingZero);
Value dwordValue(uint32_t v);
Value binaryValue(std::vector<uint8_t> bytes);
// The text up to the first zero byte or the end of the data.
std::string textOf(const Value& v);

}  // namespace kv::registry
