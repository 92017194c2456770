// Registry text files come from users: the reader must refuse or accept any input cleanly; a
// refused file yields no changes and names a real line; an accepted one names no key or value
// with a zero byte in it.
#include <cstdint>
#include <string_view>

#include "platform/registry/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = kv::registry::parseRegistryFile(text);
    if (parsed.error && !parsed.ops.empty()) __builtin_trap();
    if (parsed.error && parsed.error->line < 1) __builtin_trap();
    for (const auto& op : parsed.ops)
        if (op.key.find('\0') != std::string::npos || op.name.find('\0') != std::string::npos)
            __builtin_trap();
    return 0;
}
