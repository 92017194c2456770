#pragma once
// The driver host's log: JSON Lines, one object per line, flushed per line.
//   log.write("post", {{"x", 16384}, {"y", 32768}, {"buttons", 0}});
//   -> {"kind":"post","x":16384,"y":32768,"buttons":0}
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>

namespace kv::host {

class JsonLog {
public:
    using Field = std::pair<const char*, std::variant<int64_t, std::string>>;

    // Writes to out (not owned); null writes nothing.
    explicit JsonLog(std::FILE* out = nullptr) : out_(out) {}
    void write(const char* kind, std::initializer_list<Field> fields = {});

    // The text as the inside of a JSON string. Well-formed UTF-8 stays as it is; each byte that is
    // not part of a well-formed UTF-8 sequence (a path in another encoding, say) becomes \u00XX of
    // that byte, so the line stays valid UTF-8 and the byte can still be read off it (a
    // well-formed U+0080..U+00FF is never written escaped, so \u0080..\u00ff always mean a byte).
    static std::string escape(const std::string& text);

private:
    std::FILE* out_;
    std::string line_;  // kept between lines: a pointer event's line allocates nothing
};

}  // namespace kv::host
