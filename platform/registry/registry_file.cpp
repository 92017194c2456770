/*
 * Reads registry editor text into an ordered list of key and value changes, applies such a list to
 * a RegistryStore, and writes a key and everything below it back out as REGEDIT4 text. Parsing
 * runs in stages: decodeText settles the encoding, logicalLines joins continued hex lines, and
 * parseRegistryFile walks the result. It tracks the current key from the last [key] header and
 * hands each right-hand side to readData. Any LineError thrown by a helper ends the parse, drops
 * every change gathered so far and records the line being read. Export runs the other way:
 * exportKey recurses over subkeys, and valueLine writes each value as quoted text, a dword or a
 * wrapped hex list.
 */
#include "platform/registry/registry_file.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace kv::registry {
namespace {

// Carries only the message; parseRegistryFile adds the line number when it catches it.
struct LineError {
    std::string message;
};

std::string decodeText(std::string_view text) {
    // UTF-16LE with a byte-order mark: keep the low bytes of ASCII characters.
    if (text.size() >= 2 && uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE) {
        std::string out;
        // Steps two bytes at a time after the mark, so an odd trailing byte is dropped. For
        // example, 41 00 becomes 'A'.
        for (size_t i = 2; i + 1 < text.size(); i += 2) {
            // A character with a non-zero high byte is refused rather than cut down to its low
            // byte.
            if (text[i + 1] != 0) throw LineError{"only ASCII text is supported in UTF-16 files"};
            out += text[i];
        }
        return out;
    }
    // A UTF-8 byte-order mark is dropped; any other text is taken byte for byte.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return std::string(text);
}

bool isBlank(char c) {
    // The cast keeps bytes above 0x7F from reaching isspace as negative values.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The text without surrounding white space, as a view into it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Compares case-blind, so "DWORD:1f" and "Hex(7):" match the lower-case prefixes readData passes.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// "HKEY_LOCAL_MACHINE\path" -> hive and path.
std::pair<Hive, std::string> splitKey(std::string_view full) {
    size_t slash = full.find('\\');
    // With no backslash, slash is npos and the whole text is taken as the hive. "HKLM" alone
    // therefore reaches the empty-path refusal below.
    std::string hiveText(full.substr(0, slash));
    auto hive = hiveFromName(hiveText);
    if (!hive) throw LineError{"unknown hive '" + hiveText + "'"};
    std::string path =
        slash == std::string_view::npos ? "" : normalizeKeyPath(std::string(full.substr(slash + 1)));
    // Catches a bare hive, and also any path that normalizeKeyPath reduces to nothing.
    if (path.empty()) throw LineError{"a key below the hive is needed"};
    if (path.find('\0') != std::string::npos) throw LineError{"a key name cannot hold a zero byte"};
    return {*hive, path};
}

// Reads a quoted string starting at s[pos] == '"'; leaves pos after the closing quote.
std::string readQuoted(std::string_view s, size_t& pos) {
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            if (++pos >= s.size()) break;
            if (s[pos] != '\\' && s[pos] != '"')
                throw LineError{"unknown escape \\" + std::string(1, s[pos])};
        }
        out += s[pos];
    }
    throw LineError{"missing closing quote"};
}

int hexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    // Returns -1 for anything that is not a hex digit; callers test for a negative result.
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Comma-separated bytes of one or two hex digits, blanks allowed around each.
std::vector<uint8_t> readHexBytes(std::string_view s) {
    std::vector<uint8_t> out;
    // "hex:" with nothing or only blanks after it is an empty value, not an error.
    if (trimmed(s).empty()) return out;
    // Each byte but the last takes at least three characters ("xx,"), so this is roughly the byte
    // count.
    out.reserve(s.size() / 3 + 1);
    for (;;) {
        const size_t comma = s.find(',');
        const std::string_view t = trimmed(s.substr(0, comma));
        // Also refuses a trailing comma, as in "01,02,", because the piece after it is empty.
        if (t.empty()) throw LineError{"empty byte in hex list"};
        const int hi = hexNibble(t[0]), lo = t.size() == 2 ? hexNibble(t[1]) : 0;
        // A single digit is one byte, so "7" gives 0x07; three digits, or any non-hex digit,
        // refuse the line.
        if (t.size() > 2 || hi < 0 || lo < 0) throw LineError{"bad hex byte '" + std::string(t) + "'"};
        out.push_back(uint8_t(t.size() == 1 ? hi : hi << 4 | lo));
        if (comma == std::string_view::npos) return out;
        s.remove_prefix(comma + 1);
    }
}

// Parses what follows '=' of a value line; nullopt means "delete the value".
std::optional<Value> readData(std::string_view data) {
    std::string_view d = trimmed(data);
    // A lone "-" asks for the value to be deleted, shown by returning nullopt.
    if (d == "-") return std::nullopt;
    if (!d.empty() && d[0] == '"') {
        size_t pos = 0;
        std::string text = readQuoted(d, pos);
        if (!trimmed(d.substr(pos)).empty()) throw LineError{"text after the closing quote"};
        return textValue(text, true);
    }
    if (startsWithNoCase(d, "dword:")) {
        std::string_view digits = trimmed(d.substr(6));
        // At most 8 digits keeps the value within 32 bits: "dword:ffffffff" is the largest, and 9
        // digits are refused.
        if (digits.empty() || digits.size() > 8) throw LineError{"dword needs 1 to 8 hex digits"};
        uint32_t v = 0;
        for (char c : digits) {
            if (hexNibble(c) < 0) throw LineError{"bad dword '" + std::string(digits) + "'"};
            v = v << 4 | uint32_t(hexNibble(c));
        }
        return dwordValue(v);
    }
    if (startsWithNoCase(d, "hex:")) return Value{REG_BINARY, readHexBytes(d.substr(4))};
    if (startsWithNoCase(d, "hex(")) {
        size_t close = d.find(')');
        // Needs a ')' followed directly by ':', as in "hex(7):41,00".
        if (close == std::string_view::npos || close + 1 >= d.size() || d[close + 1] != ':')
            throw LineError{"bad hex(N): form"};
        // N is read as hex, so "hex(10):" means type 16.
        std::string_view n = d.substr(4, close - 4);
        if (n.empty() || n.size() > 8) throw LineError{"bad type in hex(N):"};
        uint32_t type = 0;
        for (char c : n) {
            if (hexNibble(c) < 0) throw LineError{"bad type in hex(N):"};
            type = type << 4 | uint32_t(hexNibble(c));
        }
        // close + 2 skips the "):" to reach the byte list.
        return Value{type, readHexBytes(d.substr(close + 2))};
    }
    throw LineError{"unknown value form '" + std::string(d) + "'"};
}

// Joins lines ending in a backslash (outside quotes) with the next one; keeps the first line number.
struct LogicalLine {
    // The number of the first physical line, so errors in a joined value point at where it starts.
    int number;
    std::string text;
};

// A value line of a hex list ("name"=hex...) that ends in a backslash goes on in the next line.
// A text value ending in "\\" is closed by its quote and goes on nowhere.
bool continues(std::string_view t) {
    // Only a line that opens with a quote and contains "=hex" may continue. So "\"p\"=\"C:\\\\\""
    // stays one line even though it ends in a backslash.
    return !t.empty() && t.front() == '"' && t.find("=hex") != std::string_view::npos;
}

bool endsInBackslash(std::string_view s) {
    s = trimmed(s);
    return !s.empty() && s.back() == '\\';
}

// Each piece is appended once, so a value continued over many lines costs its length, not the
// square of its line count.
std::vector<LogicalLine> logicalLines(std::string_view text) {
    std::vector<LogicalLine> out;
    int number = 0;
    bool joining = false;
    size_t start = 0;
    // The loop runs while start <= size, so text ending in a newline still yields a final empty
    // line; the break at the last piece ends the loop.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // Drops the carriage return of CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++number;
        // While joining, the piece stays part of a hex line, so it may continue in turn.
        bool hexLine = joining;
        if (joining) {
            // The joined text loses its trailing blanks and the backslash, then takes the piece.
            std::string& joined = out.back().text;
            while (!joined.empty() && isBlank(joined.back())) joined.pop_back();
            // The backslash is known to be there, because joining is set only when endsInBackslash
            // held.
            joined.pop_back();
            // Pieces are appended trimmed, so "01,02,\" followed by "  03" becomes "01,02,03".
            joined.append(trimmed(line));
        } else {
            std::string_view t = trimmed(line);
            hexLine = continues(t);
            // A hex line is kept trimmed so that its last character is the backslash; other lines
            // are kept as read.
            out.push_back({number, std::string(hexLine ? t : line)});
        }
        const bool more = nl != std::string_view::npos;
        // A backslash on the final line joins nothing; it stays in the text, and readHexBytes
        // later refuses it as a bad byte.
        joining = more && hexLine && endsInBackslash(out.back().text);
        if (!more) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

RegFileParse parseRegistryFile(std::string_view input) {
    RegFileParse result;
    int lineNo = 0;
    try {
        std::string text = decodeText(input);
        bool headerSeen = false;
        std::optional<std::pair<Hive, std::string>> current;
        for (const auto& line : logicalLines(text)) {
            lineNo = line.number;
            std::string_view t = trimmed(line.text);
            // Blank lines and ';' comments are skipped everywhere, including before the header.
            if (t.empty() || t[0] == ';') continue;
            if (!headerSeen) {
                if (t != "REGEDIT4" && t != "Windows Registry Editor Version 5.00")
                    throw LineError{"not a registry file (expected REGEDIT4)"};
                headerSeen = true;
                continue;
            }
            if (t[0] == '[') {
                // "[]" passes this check, but splitKey then refuses its empty hive.
                if (t.back() != ']') throw LineError{"missing ']'"};
                std::string_view inner = t.substr(1, t.size() - 2);
                // "[-HKLM\x]" asks for the key to be deleted.
                bool remove = !inner.empty() && inner[0] == '-';
                auto [hive, path] = splitKey(remove ? inner.substr(1) : inner);
                if (remove) {
                    result.ops.push_back({RegFileOp::DeleteKey, hive, path, {}, {}});
                    // After a deletion, value lines are refused until the next [key] line.
                    current.reset();
                } else {
                    result.ops.push_back({RegFileOp::CreateKey, hive, path, {}, {}});
                    current = {hive, path};
                }
                continue;
            }
            std::string name;
            size_t pos = 0;
            // "@" is the default value, kept as an empty name.
            if (t[0] == '@') {
                pos = 1;
            } else if (t[0] == '"') {
                name = readQuoted(t, pos);
                if (name.find('\0') != std::string::npos)
                    throw LineError{"a value name cannot hold a zero byte"};
            } else {
                throw LineError{"expected [KEY], \"name\"=value or @=value"};
            }
            while (pos < t.size() && std::isspace(static_cast<unsigned char>(t[pos]))) ++pos;
            if (pos >= t.size() || t[pos] != '=') throw LineError{"missing '='"};
            // Tested after the name and '=' are read, so syntax errors are reported first.
            if (!current) throw LineError{"value outside a key"};
            auto value = readData(t.substr(pos + 1));
            if (value)
                result.ops.push_back(
                    {RegFileOp::SetValue, current->first, current->second, name, std::move(*value)});
            else
                result.ops.push_back({RegFileOp::DeleteValue, current->first, current->second, name, {}});
        }
        // A file of only blanks and comments is refused, at the number of its last line.
        if (!headerSeen) throw LineError{"empty file"};
    } catch (const LineError& e) {
        // A refused file yields no changes at all, not the ones read before the bad line.
        result.ops.clear();
        result.error = RegFileError{lineNo == 0 ? 1 : lineNo, e.message};
    }
    return result;
}

void applyRegistryFile(RegistryStore& store, const std::vector<RegFileOp>& ops) {
    // All changes run inside one store transaction, so an exception from any of them leaves none
    // applied.
    store.transaction([&] {
        for (const auto& op : ops) {
            switch (op.kind) {
                case RegFileOp::CreateKey:
                    store.createKey(op.hive, op.key);
                    break;
                case RegFileOp::DeleteKey:
                    store.deleteKey(op.hive, op.key);
                    break;
                case RegFileOp::SetValue:
                    store.set(op.hive, op.key, op.name, op.value);
                    break;
                case RegFileOp::DeleteValue:
                    store.deleteValue(op.hive, op.key, op.name);
                    break;
            }
        }
    });
}

namespace {

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Escapes exactly the two characters readQuoted accepts as escapes, so the output parses
        // back to the same text.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A REG_SZ that reads as plain text: printable, no zero inside, at most one trailing zero.
bool isPlainText(const Value& v) {
    // Only REG_SZ qualifies; other text types are written as hex lists.
    if (v.type != REG_SZ) return false;
    size_t n = v.data.size();
    // One trailing zero is allowed. With two, the one before the last is a zero below 0x20, so the
    // value falls back to hex(1).
    if (n && v.data[n - 1] == 0) --n;
    for (size_t i = 0; i < n; ++i)
        if (v.data[i] < 0x20 || v.data[i] == 0x7F) return false;
    return true;
}

std::string hexList(const std::string& prefix, const std::vector<uint8_t>& bytes) {
    std::string out = prefix;
    // The column starts after the prefix, so the first row is shortened by the name.
    size_t column = prefix.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        out += b;
        column += 2;
        if (i + 1 < bytes.size()) {
            out += ',';
            ++column;
            // Wraps only after a comma, so a byte is never split. The two-space indent is trimmed
            // away again when logicalLines joins the pieces.
            if (column > 76) {
                out += "\\\n  ";
                column = 2;
            }
        }
    }
    return out;
}

std::string valueLine(const NamedValue& nv) {
    std::string line = nv.name.empty() ? "@=" : quoted(nv.name) + "=";
    const Value& v = nv.value;
    if (isPlainText(v)) return line + quoted(textOf(v));
    // Only a 4-byte dword is written as dword:; any other length falls through to hex(4).
    if (v.type == REG_DWORD && v.data.size() == 4) {
        char b[16];
        std::snprintf(b, sizeof b, "dword:%08x",
                      unsigned(v.data[0] | v.data[1] << 8 | v.data[2] << 16 | unsigned(v.data[3]) << 24));
        return line + b;
    }
    if (v.type == REG_BINARY) return hexList(line + "hex:", v.data);
    char prefix[24];
    // N is written in lower-case hex, the form readData reads back.
    std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
    return hexList(line + prefix, v.data);
}

void exportKey(RegistryStore& store, Hive hive, const std::string& key, std::string& out) {
    // A blank line comes before each header; values come first, then subkeys depth-first, each
    // under its full path.
    out += "\n[" + std::string(hiveName(hive)) + "\\" + key + "]\n";
    for (const auto& nv : store.values(hive, key)) out += valueLine(nv) + "\n";
    for (const auto& sub : store.subkeys(hive, key)) exportKey(store, hive, key + "\\" + sub, out);
}

}  // namespace

std::string exportRegistry(RegistryStore& store, Hive hive, const std::string& key) {
    std::string out = "REGEDIT4\n";
    std::string path = normalizeKeyPath(key);
    // An empty or all-backslash key exports each top-level key of the hive in turn.
    if (path.empty()) {
        for (const auto& sub : store.subkeys(hive, "")) exportKey(store, hive, sub, out);
    } else if (auto spelled = store.keySpelling(hive, path)) {
        exportKey(store, hive, *spelled, out);
    }
    return out;
}

}  // namespace kv::registry
