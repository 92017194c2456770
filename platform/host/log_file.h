#pragma once
// The driver host's log file: appended to, kept under a size bound by rotation (FILE becomes
// FILE.1, replacing the one before, and FILE starts again empty), and opened again on request
// (SIGHUP, after logrotate moved it) or when it was removed under us.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace kv::host {

class LogFile {
public:
    // maxBytes 0: no bound.
    LogFile(std::string path, uint64_t maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}
    // Throws SystemError ("cannot write the log PATH: why") when the file cannot be opened.
    void open();
    // Closes the file and opens the path again (a new file when it was moved or removed). A path
    // that cannot be opened now takes no lines until it can: the host goes on without its file.
    void reopen();
    void append(std::string_view line);
    const std::string& path() const { return path_; }

private:
    // False, with errno set, when the path cannot be opened.
    bool openFile();
    void rotate();

    std::string path_;
    uint64_t maxBytes_;
    uint64_t size_ = 0;
    unsigned linesSinceCheck_ = 0;
    UniqueFd fd_;
};

}  // namespace kv::host
