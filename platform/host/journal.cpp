/*
 * Passes log entries to the systemd journal, and tells whether standard output or error already
 * goes there by comparing the device and inode named in JOURNAL_STREAM with each stream's fstat.
 */
#include "platform/host/journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kv::host {

void SystemJournal::send(const std::vector<std::string>& fields) {
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    // Each iovec points into the caller's string with its exact length, so the strings must stay
    // alive until the send returns.
    for (const auto& f : fields) parts.push_back({const_cast<char*>(f.data()), f.size()});
    (void)sd_journal_sendv(parts.data(), int(parts.size()));
}

bool connectedToJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
    for (int fd : {STDERR_FILENO, STDOUT_FILENO}) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino) return true;
    }
    return false;
}

}  // namespace kv::host
