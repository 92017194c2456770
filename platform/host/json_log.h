#pragma once
// The driver host's log: JSON Lines, one object per line, flushed per line.
//   log.write("post", {{"x", 16384}, {"y", 32768}, {"buttons", 0}});
//   -> {"kind":"post","x":16384,"y":32768,"buttons":0}
// Each line has a syslog priority (priorityOf): the pointer events and the like are debug, the
// faults warning or err, the rest info. A stream and the journal take the lines up to a level;
// the log file takes every line.
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <variant>

#include "platform/host/journal.h"
#include "platform/host/log_file.h"

namespace kv::host {

class JsonLog {
public:
    using Field = std::pair<const char*, std::variant<int64_t, std::string>>;

    // Writes every line to out (not owned); null writes nothing.
    explicit JsonLog(std::FILE* out = nullptr) : out_(out) {}
    void write(const char* kind, std::initializer_list<Field> fields = {});

    // Where the lines go besides (none owned): the stream takes those up to level, the file all
    // of them, the journal those up to its level.
    void setStream(std::FILE* out, int level) {
        out_ = out;
        streamLevel_ = level;
    }
    void setFile(LogFile* file) { file_ = file; }
    void setJournal(JournalSink* journal, int level) {
        journal_ = journal;
        journalLevel_ = level;
    }
    // LOG_DEBUG, LOG_INFO, LOG_WARNING or LOG_ERR for a line of that kind with those fields.
    static int priorityOf(const char* kind, std::initializer_list<Field> fields);
    // "debug", "info", "notice", "warning", "err" (syslog's names); -1 for any other.
    static int levelNamed(const std::string& name);

    // The text as the inside of a JSON string. Well-formed UTF-8 stays as it is; each byte that is
    // not part of a well-formed UTF-8 sequence (a path in another encoding, say) becomes \u00XX of
    // that byte, so the line stays valid UTF-8 and the byte can still be read off it (a
    // well-formed U+0080..U+00FF is never written escaped, so \u0080..\u00ff always mean a byte).
    static std::string escape(const std::string& text);

private:
    void sendToJournal(const char* kind, int priority, std::initializer_list<Field> fields);

    std::FILE* out_;
    int streamLevel_ = 7;  // LOG_DEBUG: every line
    LogFile* file_ = nullptr;
    JournalSink* journal_ = nullptr;
    int journalLevel_ = 6;
    std::string line_;  // kept between lines: a pointer event's line allocates nothing
};

}  // namespace kv::host
