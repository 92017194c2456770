#pragma once
// The systemd journal as a destination of the driver host's log: each line becomes one entry with
// fields journalctl can select on (KV_KIND=, KV_EVENT=, KV_<FIELD>= for the line's other fields,
// PRIORITY=, MESSAGE= the JSON line).
#include <string>
#include <vector>

namespace kv::host {

class JournalSink {
public:
    virtual ~JournalSink() = default;
    // "NAME=value" texts of one entry.
    virtual void send(const std::vector<std::string>& fields) = 0;
};

// Through libsystemd's sd_journal_sendv.
class SystemJournal final : public JournalSink {
public:
    void send(const std::vector<std::string>& fields) override;
};

// True when standard output or error is a stream systemd connected to the journal
// (JOURNAL_STREAM names its device and inode).
bool connectedToJournal();

}  // namespace kv::host
