#pragma once
// Text-to-number conversion with the VCL's error message.
#include <QString>
#include <cstdint>
#include <stdexcept>

namespace kv::panel {

// Raised by StrToInt: "'<text>' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Signed decimal (or "$"-prefixed hexadecimal) integer with optional leading blanks and sign,
// fitting in 32 bits; anything else, the empty text included, raises EConvertError.
int32_t StrToInt(const QString& text);

}  // namespace kv::panel
