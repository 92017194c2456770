/*
 * Parses text into a 32-bit integer by hand, digit by digit, and throws EConvertError quoting the
 * text for anything it cannot take.
 */
#include "panel/app/vcl_convert.h"

#include <limits>

namespace kv::panel {

int32_t StrToInt(const QString& text) {
    auto fail = [&]() -> int32_t {
        throw EConvertError("'" + text.toStdString() + "' is not a valid integer value");
    };
    int i = 0;
    while (i < text.size() && text[i] == u' ') ++i;
    bool negative = false;
    // Only one sign is taken; a second sign, or a blank after the sign, is not a digit and fails
    // below.
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int base = 10;
    if (i < text.size() && text[i] == u'$') {
        base = 16;
        ++i;
    }
    // Empty text, or text of only blanks, a sign or "$", has nothing left to read and fails.
    if (i >= text.size()) return fail();
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = 10 + (c - u'a');
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = 10 + (c - u'A');
        if (digit < 0) return fail();
        value = value * base + digit;
        // The bound is max+1 so that "-2147483648" still parses; stopping there also keeps the
        // 64-bit value from overflowing.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return fail();
    }
    if (negative) value = -value;
    // A positive 2147483648 is only rejected here, once the sign is known.
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
        return fail();
    return static_cast<int32_t>(value);
}

}  // namespace kv::panel
