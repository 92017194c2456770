/*
 * Turns the host's log lines into JSON objects and sends them to a stream, a log file and the
 * journal. write() gets each line's priority from priorityOf and returns before building anything
 * when no destination takes the line. It builds the line into the reused buffer, running text
 * values through escape(), which relies on utf8Length. sendToJournal reads that same buffer, so it
 * may only run after write has built the line.
 */
#include "platform/host/json_log.h"

#include <syslog.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

namespace kv::host {

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when the byte there does
// not start one: overlong forms, surrogates and code points above U+10FFFF are not well formed.
size_t utf8Length(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    // lo and hi narrow the second byte for the lead bytes whose full range would let bad forms in:
    // E0 needs A0..BF to keep out overlong three-byte forms, ED needs 80..9F to keep out
    // surrogates, F0 needs 90..BF, and F4 needs 80..8F to stay at or below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c < 0x80) return 1;
    // C0 and C1 are left out because they could only start overlong two-byte forms; continuation
    // bytes, and F5 and above, reach the final return 0.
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

namespace {
// Gives the named field's text, or null when that field is absent or holds a number; when a name
// appears twice, the first one wins.
const std::string* textField(std::initializer_list<JsonLog::Field> fields, const char* name) {
    for (const auto& [n, value] : fields)
        if (std::strcmp(n, name) == 0) return std::get_if<std::string>(&value);
    return nullptr;
}
bool is(const std::string* text, std::initializer_list<const char*> values) {
    if (!text) return false;
    for (const char* v : values)
        if (*text == v) return true;
    return false;
}
}  // namespace

// Lower numbers are more severe, as in syslog, and a destination takes a line whose priority is at
// most its level. The per-touch kinds return first; among them only a message that carries an
// event field rises above debug: to warning for lost, to info for anything else.
int JsonLog::priorityOf(const char* kind, std::initializer_list<Field> fields) {
    const std::string k = kind;
    // One line or more per touch.
    if (k == "event" || k == "post" || k == "farcall" || k == "bell" || k == "message" || k == "request" ||
        k == "open" || k == "close") {
        // Messages being lost, and found again.
        if (k == "message" && textField(fields, "event"))
            return is(textField(fields, "event"), {"lost"}) ? LOG_WARNING : LOG_INFO;
        return LOG_DEBUG;
    }
    const std::string* event = textField(fields, "event");
    const std::string* result = textField(fields, "result");
    if (k == "load" && is(result, {"Fail"})) return LOG_ERR;
    if (k == "registry" && is(event, {"failed"})) return LOG_ERR;
    if (k == "init" && is(result, {"Fail"})) return LOG_WARNING;
    if (k == "refused" || k == "malformed") return LOG_WARNING;
    if (k == "config") return LOG_ERR;  // the driver loaded, but no touch can reach it
    if (k == "serial" && is(event, {"closed", "setting failed", "refused", "unavailable"}))
        return LOG_WARNING;
    if (k == "sound" && is(event, {"dropped"})) return LOG_WARNING;
    if (k == "devfile" && is(event, {"paused"})) return LOG_WARNING;
    if (k == "pointer" && (is(event, {"lost", "waiting", "dropped"}) || textField(fields, "warning")))
        return LOG_WARNING;
    return LOG_INFO;
}

int JsonLog::levelNamed(const std::string& name) {
    static const std::pair<const char*, int> names[] = {{"debug", LOG_DEBUG},
                                                        {"info", LOG_INFO},
                                                        {"notice", LOG_NOTICE},
                                                        {"warning", LOG_WARNING},
                                                        {"err", LOG_ERR}};
    for (const auto& [n, level] : names)
        if (name == n) return level;
    return -1;
}

void JsonLog::sendToJournal(const char* kind, int priority, std::initializer_list<Field> fields) {
    std::vector<std::string> entry;
    entry.reserve(fields.size() + 3);
    // MESSAGE is the JSON line that write has just built, without its trailing newline.
    entry.push_back("MESSAGE=" + line_.substr(0, line_.size() - 1));
    entry.push_back("PRIORITY=" + std::to_string(priority));
    entry.push_back(std::string("KV_KIND=") + kind);
    // Each field becomes KV_ followed by its name in capitals, with numbers in decimal and text
    // left unescaped, so {"buttons", 0} gives KV_BUTTONS=0.
    for (const auto& [name, value] : fields) {
        std::string field = "KV_";
        for (const char* c = name; *c; ++c)
            field.push_back(char(std::toupper(static_cast<unsigned char>(*c))));
        field.push_back('=');
        if (auto* n = std::get_if<int64_t>(&value))
            field += std::to_string(*n);
        else
            field += std::get<std::string>(value);
        entry.push_back(std::move(field));
    }
    journal_->send(entry);
}

void JsonLog::write(const char* kind, std::initializer_list<Field> fields) {
    // The priority is worked out only when a stream or the journal could filter on it; the file
    // takes every line whatever its priority.
    const int priority = (out_ || journal_) ? priorityOf(kind, fields) : LOG_DEBUG;
    const bool toStream = out_ && priority <= streamLevel_;
    const bool toJournal = journal_ && priority <= journalLevel_;
    if (!toStream && !file_ && !toJournal) return;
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
    if (toStream) {
        std::fwrite(line_.data(), 1, line_.size(), out_);
        std::fflush(out_);
    }
    if (file_) file_->append(line_);
    if (toJournal) sendToJournal(kind, priority, fields);
}

}  // namespace kv::host
