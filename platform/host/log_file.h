#pragma once
// The driver host's log file: appended to, kept under a size bound by rotation (FILE becomes
// FILE.1, replacing the one before, and FILE starts again empty), and opened again on request
// (SIGHUP, after logrotate moved it) or when it was removed under us.
//
// Every line is written whole or not at all: a line the disk cannot take (full, over a quota or
// file size limit) is cut back off the file and counted, and once lines can be written again the
// file gets {"kind":"log","event":"dropped","lines":N,"reason":"..."} before the next one. The
// file is opened relative to its folder as held (the machine root's, or the folder opened once at
// start), never through a symbolic link, and only when it is a regular file of the user: a link,
// FIFO, folder or another user's file at its path is refused in one line on the notice stream and
// the host goes on without the file, counting the lines it does not take.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace kv::host {

class LogFile {
public:
    // maxBytes 0: no bound. folder: the folder path lies in, already opened and checked by the
    // caller (the machine root's held folder); empty: open() opens path's folder by its path.
    // The one-line notices (refused, full, cannot rotate) go to notices, "PROGRAM: " first.
    LogFile(std::string path, uint64_t maxBytes, UniqueFd folder = {}, std::FILE* notices = stderr);
    // Throws SystemError ("cannot write the log PATH: why") when the folder cannot be reached or
    // the file cannot be made there. Something else at the path (a link, a FIFO, another user's
    // file) is refused with a notice instead: no throw, and no file until a reopen finds one.
    void open();
    // Closes the file and opens the path again (a new file when it was moved or removed). A path
    // that cannot be opened now takes no lines until it can: the host goes on without its file.
    void reopen();
    void append(std::string_view line);
    const std::string& path() const { return path_; }
    // Lines not written since the last one that was (to be reported in the file).
    uint64_t dropped() const { return dropped_; }

private:
    // True when the file is open. Otherwise why says why (a refusal, refused true, or an error).
    bool openFile(std::string& why, bool& refused);
    bool rotate();
    // Writes all of data or none of it (a short write is cut off again); false with errno set.
    bool writeWhole(std::string_view data);
    void drop(const std::string& reason);
    // Says text on the notice stream, once until the file takes a line again.
    void notice(const std::string& text);

    std::string path_;
    std::string name_;  // the file's name in folder_
    uint64_t maxBytes_;
    UniqueFd folder_;
    std::FILE* notices_;
    uint64_t size_ = 0;
    unsigned linesSinceCheck_ = 0;
    UniqueFd fd_;
    uint64_t dropped_ = 0;
    std::string dropReason_;        // why the first of the dropped lines was dropped
    int64_t cutAt_ = -1;            // where a short write's part must still be cut off, or -1
    bool rotationBlocked_ = false;  // tried again at the next check only
    std::string lastNotice_;
};

}  // namespace kv::host
