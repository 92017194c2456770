// Log lines stay valid JSON in UTF-8 whatever bytes a text holds.
#include "platform/host/json_log.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <vector>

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

// Keeps each entry's fields in the order sent, so a whole entry can be compared at once.
class RecordingJournal : public JournalSink {
public:
    void send(const std::vector<std::string>& fields) override { entries.push_back(fields); }
    std::vector<std::vector<std::string>> entries;
};

// What journalctl selects on: the kind, the event and the other fields, the priority.
TEST(JsonLogJournal, EntriesCarryTheLinesFieldsAndPriority) {
    RecordingJournal journal;
    JsonLog log;
    log.setJournal(&journal, LOG_INFO);
    log.write("message", {{"event", std::string("lost")}, {"hwnd", 65536}, {"msg", 1471}});
    ASSERT_EQ(journal.entries.size(), 1u);
    // The journal is set to LOG_INFO yet takes this entry, because its priority 4 (LOG_WARNING) is
    // more urgent. Its MESSAGE is the JSON line, and each field follows as KV_ plus its name in
    // capitals, in the order written.
    EXPECT_EQ(journal.entries[0],
              (std::vector<std::string>{
                  R"(MESSAGE={"kind":"message","event":"lost","hwnd":65536,"msg":1471})", "PRIORITY=4",
                  "KV_KIND=message", "KV_EVENT=lost", "KV_HWND=65536", "KV_MSG=1471"}));
}

// The pointer events are debug: off at the default level, on at debug; the file takes all.
TEST(JsonLogJournal, LevelsChooseTheLinesAndTheFileTakesEveryOne) {
    struct Case {
        const char* kind;
        std::initializer_list<JsonLog::Field> fields;
        int priority;
    };
    // The same kind can get different priorities from its fields: load with Success is LOG_INFO
    // and with Fail LOG_ERR, and message with event resumed is LOG_INFO, not LOG_DEBUG.
    const Case cases[] = {
        {"event", {{"flags", 32769}, {"x", 1}, {"y", 2}}, LOG_DEBUG},
        {"post", {{"x", 1}, {"y", 2}, {"buttons", 0}}, LOG_DEBUG},
        {"message", {{"hwnd", 1}, {"msg", 1471}, {"delivered", 1}}, LOG_DEBUG},
        {"bell", {}, LOG_DEBUG},
        {"request", {{"code", 12}}, LOG_DEBUG},
        {"ready", {{"pid", 1}}, LOG_INFO},
        {"load", {{"result", std::string("Success")}}, LOG_INFO},
        {"load", {{"result", std::string("Fail")}}, LOG_ERR},
        {"init", {{"result", std::string("Fail")}}, LOG_WARNING},
        {"serial", {{"event", std::string("closed")}}, LOG_WARNING},
        {"sound", {{"event", std::string("dropped")}}, LOG_WARNING},
        {"pointer", {{"backend", std::string("x11")}, {"event", std::string("lost")}}, LOG_WARNING},
        {"message", {{"event", std::string("resumed")}}, LOG_INFO},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonLog::priorityOf(c.kind, c.fields), c.priority) << c.kind;

    // One debug line ("event") and one info line ("ready") are written at each level. At LOG_INFO
    // only ready reaches the journal and the stream, while at LOG_DEBUG both do.
    for (int level : {LOG_INFO, LOG_DEBUG}) {
        RecordingJournal journal;
        char* text = nullptr;
        size_t size = 0;
        std::FILE* stream = open_memstream(&text, &size);
        JsonLog log;
        log.setJournal(&journal, level);
        log.setStream(stream, level);
        log.write("event", {{"flags", 32769}, {"x", 1}, {"y", 2}});
        log.write("ready", {{"pid", 1}});
        // The memory stream's text and size are final only after fclose, and the buffer is then
        // the test's to free.
        std::fclose(stream);
        const std::string written(text, size);
        std::free(text);
        EXPECT_EQ(journal.entries.size(), level == LOG_DEBUG ? 2u : 1u);
        EXPECT_EQ(written.find(R"("kind":"event")") != std::string::npos, level == LOG_DEBUG) << written;
        EXPECT_NE(written.find(R"("kind":"ready")"), std::string::npos) << written;
    }
    EXPECT_EQ(JsonLog::levelNamed("debug"), LOG_DEBUG);
    EXPECT_EQ(JsonLog::levelNamed("warning"), LOG_WARNING);
    // A name that is not a level gives -1.
    EXPECT_EQ(JsonLog::levelNamed("loud"), -1);
}

}  // namespace
}  // namespace kv::host
