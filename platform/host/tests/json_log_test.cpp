// Log lines stay valid JSON in UTF-8 whatever bytes a text holds.
#include "platform/host/json_log.h"

#include <gtest/gtest.h>

namespace kv::host {
namespace {

TEST(JsonLogEscape, KeepsUtf8AndEscapesEveryOtherByte) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "/tmp/kv root", "/tmp/kv root"},
        {"quote, backslash, control", "a\"b\\c\nd\x01", "a\\\"b\\\\c\\u000ad\\u0001"},
        {"two-byte character", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"a Latin-1 byte", "r\xe9sum\xe9", "r\\u00e9sum\\u00e9"},
        {"a lone continuation byte", "\x80", "\\u0080"},
        {"a cut sequence at the end", "ab\xc3", "ab\\u00c3"},
        {"a cut sequence before ASCII", "\xe2\x82x", "\\u00e2\\u0082x"},
        {"an overlong slash", "\xc0\xaf", "\\u00c0\\u00af"},
        {"a surrogate", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},
        {"0xFF", "\xff", "\\u00ff"},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonLog::escape(c.in), c.out) << c.what;
}

}  // namespace
}  // namespace kv::host
