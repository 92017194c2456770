#pragma once
// The commands touchsim takes on standard input or from a script, one per line:
//   down X Y | move X Y | up | reset | raw HEX... | wait MS | silent on|off | regs
// X and Y are raw 10-bit coordinates (0..1023). Blank lines and lines starting with # are skipped.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kv::touchsim {

struct SendBytes {
    std::vector<uint8_t> bytes;
};
struct Wait {
    uint32_t ms;
};
struct SetSilent {
    bool on;
};
struct ShowRegisters {};
struct Nothing {};

using SimCommand = std::variant<Nothing, SendBytes, Wait, SetSilent, ShowRegisters>;

struct ParseResult {
    SimCommand command;
    std::string error;  // non-empty when the line is not a command
};

ParseResult parseSimCommand(const std::string& line);

}  // namespace kv::touchsim
