#include "platform/host/json_log.h"

#include <charconv>

namespace kv::host {

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when the byte there does
// not start one: overlong forms, surrogates and code points above U+10FFFF are not well formed.
size_t utf8Length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c == 0xE0)
        n = 3, lo = 0xA0;
    else if (c == 0xED)
        n = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF)
        n = 3;
    else if (c == 0xF0)
        n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        n = 4;
    else if (c == 0xF4)
        n = 4, hi = 0x8F;
    else
        return 0;
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

void appendByteEscape(std::string& out, unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
}

}  // namespace

std::string JsonLog::escape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8Length(text, i);
        if (n == 0) {
            appendByteEscape(out, c);  // not UTF-8: the byte as \u00XX
            ++i;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            appendByteEscape(out, c);
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

void JsonLog::write(const char* kind, std::initializer_list<Field> fields) {
    if (!out_) return;
    line_.assign("{\"kind\":\"");
    line_.append(kind);
    line_.push_back('"');
    for (const auto& [name, value] : fields) {
        line_.append(",\"");
        line_.append(name);
        line_.append("\":");
        if (auto* n = std::get_if<int64_t>(&value)) {
            char digits[24];
            auto end = std::to_chars(digits, digits + sizeof digits, *n).ptr;
            line_.append(digits, size_t(end - digits));
        } else {
            line_.push_back('"');
            line_.append(escape(std::get<std::string>(value)));
            line_.push_back('"');
        }
    }
    line_.append("}\n");
    std::fwrite(line_.data(), 1, line_.size(), out_);
    std::fflush(out_);
}

}  // namespace kv::host
