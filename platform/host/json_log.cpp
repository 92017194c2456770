#include "platform/host/json_log.h"

#include <charconv>

namespace kv::host {

std::string JsonLog::escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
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
