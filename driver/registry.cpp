/*
 * Wraps the platform's registry services for the driver's one key under HKEY_LOCAL_MACHINE:
 * regOpen keeps the handle in the state record, reads and writes use it, and regClose gives it
 * back, so calls belong between the two. Each read lands in one shared scratch buffer.
 */
#include "driver/registry.h"

#include <cstring>

#include "common/value_names.h"
#include "driver/state.h"

namespace kv::driver {

void regOpen() {
    state().regKey = 0;  // a failed open leaves no stale handle behind
    platform()._RegOpenKey(HKEY_LOCAL_MACHINE, reg::kKorvalenKey, &state().regKey);
}

void regClose() {
    platform()._RegCloseKey(state().regKey);
}

void regReadIntoScratch(const char* name) {
    DriverState& s = state();
    // Reset before every query, because a successful read overwrites it with the value's length.
    s.regSize = sizeof s.regData;
    platform()._RegQueryValueEx(s.regKey, name, nullptr, &s.regType, s.regData, &s.regSize);
}

void regWriteText(const char* name, std::string_view text) {
    uint8_t buffer[16] = {};  // the driver's texts are short; room for the terminating zero
    // Texts longer than 15 characters are cut: a 20-character text stores 15 characters plus the
    // zero, size 16.
    const std::size_t length = text.size() < sizeof buffer - 1 ? text.size() : sizeof buffer - 1;
    std::memcpy(buffer, text.data(), length);
    platform()._RegSetValueEx(state().regKey, name, 0, REG_SZ, buffer, uint32_t(length + 1));
}

void regWriteBinary(const char* name, const uint8_t* data, uint32_t size) {
    platform()._RegSetValueEx(state().regKey, name, 0, REG_BINARY, data, size);
}

}  // namespace kv::driver
