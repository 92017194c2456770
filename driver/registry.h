#pragma once
// The driver's registry access: always HKEY_LOCAL_MACHINE\SOFTWARE\Korvalen, opened (never
// created), through the scratch fields of the state record. Result codes are not looked at.
#include <cstdint>
#include <string_view>

namespace kv::driver {

void regOpen();
void regClose();
// Reads a value into the 4-byte scratch buffer, which keeps its old bytes when the read fails.
void regReadIntoScratch(const char* name);
// Writes a string value; its length includes the terminating zero.
void regWriteText(const char* name, std::string_view text);
void regWriteBinary(const char* name, const uint8_t* data, uint32_t size);

}  // namespace kv::driver
