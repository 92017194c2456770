#include "platform/host/json_log.h"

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
    std::string line = std::string("{\"kind\":\"") + kind + "\"";
    for (const auto& [name, value] : fields) {
        line += std::string(",\"") + name + "\":";
        if (auto* n = std::get_if<int64_t>(&value))
            line += std::to_string(*n);
        else
            line += "\"" + escape(std::get<std::string>(value)) + "\"";
    }
    line += "}\n";
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
}

}  // namespace kv::host
