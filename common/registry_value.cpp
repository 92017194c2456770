/*
 * Builds registry Values in the byte forms the settings use and reads text back out of them; a
 * DWORD becomes four little-endian bytes.
 */
#include "common/registry_value.h"

#include <algorithm>

namespace kv::registry {

Value textValue(const std::string& text, bool withTerminatingZero) {
    Value v{REG_SZ, std::vector<uint8_t>(text.begin(), text.end())};
    if (withTerminatingZero) v.data.push_back(0);
    return v;
}

Value dwordValue(uint32_t x) {
    return Value{REG_DWORD, {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}};
}

Value binaryValue(std::vector<uint8_t> bytes) {
    return Value{REG_BINARY, std::move(bytes)};
}

std::string textOf(const Value& v) {
    // Without a zero byte find yields the end, so all of the data is the text.
    auto end = std::find(v.data.begin(), v.data.end(), uint8_t(0));
    return std::string(v.data.begin(), end);
}

}  // namespace kv::registry
