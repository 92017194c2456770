#include "platform/serial/controlling_terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/unique_fd.h"

namespace kv::serial {

namespace {

const char* processTable = "/proc";

// The session and controlling terminal (tty_nr) of one process from /proc/PID/stat; false when
// the process is gone or the line cannot be read.
bool sessionAndTerminal(const char* pid, long& session, unsigned long& ttyNr) {
    std::string path = std::string(processTable) + "/" + pid + "/stat";
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return false;
    char line[1024];
    bool ok = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!ok) return false;
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const char* rest = std::strrchr(line, ')');
    if (!rest) return false;
    char state = 0;
    long ppid = 0, pgrp = 0;
    int tty = 0;
    if (std::sscanf(rest + 1, " %c %ld %ld %ld %d", &state, &ppid, &pgrp, &session, &tty) != 5) return false;
    ttyNr = unsigned(tty);
    return true;
}

}  // namespace

std::optional<pid_t> controllingSession(int fd) {
    pid_t own = tcgetsid(fd);
    if (own > 0) return own;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
    // tty_nr packs the device number as the kernel's old encoding: minor bits 0-7 and 20-31,
    // major bits 8-19.
    const unsigned long major = ::major(st.st_rdev), minor = ::minor(st.st_rdev);
    const unsigned long wanted = (minor & 0xFF) | (major << 8) | ((minor & ~0xFFul) << 12);
    const UniqueFd proc(::open(processTable, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return std::nullopt;
    // The entries go through a buffer of our own: a directory stream's is a 32 KiB heap block, and
    // every line open walks the table.
    alignas(dirent64) char entries[8192];
    for (ssize_t n; (n = getdents64(proc.get(), entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(entries + at);
            at += e->d_reclen;
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            long session = 0;
            unsigned long ttyNr = 0;
            if (sessionAndTerminal(e->d_name, session, ttyNr) && ttyNr == wanted && session > 0)
                return pid_t(session);
        }
    }
    return std::nullopt;
}

const char* setProcessTable(const char* dir) {
    return std::exchange(processTable, dir);
}

}  // namespace kv::serial
