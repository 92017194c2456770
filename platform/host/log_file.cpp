#include "platform/host/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/system_error.h"

namespace kv::host {

namespace {
// How many lines go by between looks at whether the file was removed under us.
constexpr unsigned kLinesBetweenChecks = 256;
}  // namespace

bool LogFile::openFile() {
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return false;
    struct stat st {};
    size_ = ::fstat(fd.get(), &st) == 0 ? uint64_t(st.st_size) : 0;
    fd_ = std::move(fd);
    linesSinceCheck_ = 0;
    return true;
}

void LogFile::open() {
    if (openFile()) return;
    const int err = errno;
    throw SystemError::fromErrno("cannot write the log " + path_, err);
}

void LogFile::reopen() {
    fd_.reset();
    (void)openFile();  // tried again at the next check
}

void LogFile::rotate() {
    const std::string old = path_ + ".1";
    if (std::rename(path_.c_str(), old.c_str()) != 0) {
        // Cannot move it aside: start it again rather than grow without end.
        if (fd_ && ::ftruncate(fd_.get(), 0) == 0) size_ = 0;
        return;
    }
    reopen();
}

void LogFile::append(std::string_view line) {
    if (++linesSinceCheck_ >= kLinesBetweenChecks) {
        linesSinceCheck_ = 0;
        struct stat st {};
        if (!fd_ || (::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0)) reopen();
    }
    if (maxBytes_ && size_ + line.size() > maxBytes_ && size_ > 0) rotate();
    if (!fd_) return;
    const ssize_t n = ::write(fd_.get(), line.data(), line.size());
    if (n > 0) size_ += uint64_t(n);
}

}  // namespace kv::host
