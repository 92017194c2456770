/*
 * Appends the log's lines to a file that is held open and reached through a descriptor of its
 * folder; anything at the path that is not a regular file of the effective user is refused.
 * append() is the entry point. Every 256 lines it reopens the file if it is gone. Before a write
 * that would pass the size bound it rotates the file to FILE.1. Lines it cannot write are counted,
 * and one dropped line carrying the count and the first reason is written ahead of the next line
 * that gets through. notice() reports trouble on a stream, once per distinct text.
 */
#include "platform/host/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/system_error.h"
#include "platform/host/json_log.h"

namespace kv::host {

namespace {
// How many lines go by between looks at whether the file was removed under us (and between
// tries of a rotation that could not be made).
constexpr unsigned kLinesBetweenChecks = 256;

// What stands at a path that is not a regular file of the user, in words; empty when it is one.
std::string notOurs(const struct stat& st) {
    // The callers stat without following links, so a symbolic link shows up here as itself rather
    // than as its target.
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != ::geteuid()) return "a file of uid " + std::to_string(st.st_uid);
    return {};
}
}  // namespace

LogFile::LogFile(std::string path, uint64_t maxBytes, UniqueFd folder, std::FILE* notices)
    : path_(std::move(path)), maxBytes_(maxBytes), folder_(std::move(folder)), notices_(notices) {
    name_ = std::filesystem::path(path_).filename().string();
}

bool LogFile::openFile(std::string& why, bool& refused) {
    refused = false;
    linesSinceCheck_ = 0;
    if (!folder_) {
        const std::filesystem::path dir = std::filesystem::path(path_).parent_path();
        // The folder is opened only once, as an O_PATH descriptor; later opens, stats and renames
        // resolve names against it.
        folder_.reset(::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder_) {
            why = std::strerror(errno);
            return false;
        }
    }
    // Never through a link, and a FIFO is not waited on: both are refused below.
    UniqueFd fd(::openat(folder_.get(), name_.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                         0600));
    const int err = errno;
    struct stat st {};
    // When the open failed, the errno saved above is kept and the path is looked at without
    // following links. A link or a FIFO there is then reported as refused rather than as a bare
    // open error, and when nothing is there at all, the saved open error is given.
    if (fd ? ::fstat(fd.get(), &st) != 0
           : ::fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = std::strerror(fd ? errno : err);
        return false;
    }
    if (std::string what = notOurs(st); !what.empty()) {
        why = "it is " + what + ", not a regular file of yours";
        refused = true;
        return false;
    }
    if (!fd) {
        why = std::strerror(err);
        return false;
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK only kept the open from waiting on a FIFO; it is cleared once the file is known
    // to be regular, so writes block as usual.
    if (status >= 0) (void)::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    size_ = uint64_t(st.st_size);
    cutAt_ = -1;
    // While dropped lines are still being counted, their reason is kept, so the dropped line names
    // the first cause.
    if (!dropped_) dropReason_.clear();
    fd_ = std::move(fd);
    return true;
}

void LogFile::open() {
    std::string why;
    bool refused = false;
    if (openFile(why, refused)) return;
    // A file that cannot be written makes open() throw, whereas a refused path only draws a notice
    // and the log goes on without a file.
    if (!refused) throw SystemError("cannot write the log " + path_ + ": " + why);
    notice("refused the log " + path_ + ": " + why + "; going on without it");
    dropReason_ = "refused: " + why;
}

void LogFile::reopen() {
    fd_.reset();
    rotationBlocked_ = false;
    std::string why;
    bool refused = false;
    if (openFile(why, refused)) return;
    // Tried again at the next check.
    notice((refused ? "refused the log " : "cannot write the log ") + path_ + ": " + why +
           "; going on without it");
    if (dropReason_.empty()) dropReason_ = (refused ? "refused: " : "") + why;
}

void LogFile::notice(const std::string& text) {
    // A repeat of the last notice is not printed; append clears it after a good write, so trouble
    // that comes back is reported again.
    if (text == lastNotice_) return;
    lastNotice_ = text;
    if (!notices_) return;
    std::fprintf(notices_, "%s: %s\n", program_invocation_short_name, text.c_str());
    std::fflush(notices_);
}

void LogFile::drop(const std::string& reason) {
    if (dropped_++ == 0 && dropReason_.empty()) dropReason_ = reason;
}

bool LogFile::rotate() {
    if (rotationBlocked_) return false;
    const std::string old = name_ + ".1";
    // FILE.1 is replaced only when it is a regular file of the user's (or missing): another
    // user's folder or link there must not make each rotation cost the live log.
    struct stat st {};
    if (::fstatat(folder_.get(), old.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (std::string what = notOurs(st); !what.empty()) {
            rotationBlocked_ = true;
            notice("cannot rotate the log " + path_ + ": " + path_ + ".1 is " + what +
                   ", not a regular file of yours; the lines past " + std::to_string(maxBytes_) +
                   " bytes are dropped and counted");
            return false;
        }
    }
    // Only our own file is moved aside: one put at the path since is not ours to move.
    struct stat live {
    }, ours{};
    // When the path no longer names the open file (it is gone, or its device or inode differs),
    // nothing is renamed, and reopen takes whatever is at the path now.
    if (::fstatat(folder_.get(), name_.c_str(), &live, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(fd_.get(), &ours) != 0 || live.st_dev != ours.st_dev || live.st_ino != ours.st_ino) {
        reopen();
        return bool(fd_);
    }
    if (::renameat(folder_.get(), name_.c_str(), folder_.get(), old.c_str()) != 0) {
        rotationBlocked_ = true;
        notice("cannot rotate the log " + path_ + ": " + std::strerror(errno) + "; the lines past " +
               std::to_string(maxBytes_) + " bytes are dropped and counted");
        return false;
    }
    reopen();
    return bool(fd_);
}

bool LogFile::writeWhole(std::string_view data) {
    // A partial line left behind by an earlier failed write is cut off first, before anything is
    // appended after it.
    if (cutAt_ >= 0) {
        if (::ftruncate(fd_.get(), cutAt_) != 0) return false;
        size_ = uint64_t(cutAt_);
        cutAt_ = -1;
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_.get(), data.data() + done, data.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 bytes is taken as a full disk.
        const int err = n < 0 ? errno : ENOSPC;
        if (done > 0) {
            // O_APPEND: the part written ends where the file offset is now.
            const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
            if (end >= off_t(done)) {
                // The bytes already written are cut away again, so the file holds no partial line:
                // with the offset at 1000 after 40 bytes of a failed line, the file goes back to
                // 960 bytes. If that truncation fails, cutAt_ keeps it for the next write.
                cutAt_ = int64_t(end) - int64_t(done);
                if (::ftruncate(fd_.get(), cutAt_) == 0) {
                    size_ = uint64_t(cutAt_);
                    cutAt_ = -1;
                }
            }
        }
        errno = err;
        return false;
    }
    size_ += data.size();
    return true;
}

void LogFile::append(std::string_view line) {
    if (++linesSinceCheck_ >= kLinesBetweenChecks) {
        linesSinceCheck_ = 0;
        rotationBlocked_ = false;
        struct stat st {};
        // An st_nlink of 0 means the file was deleted while it was held open; reopen then creates
        // a new one at the path. A rotation that was blocked is also tried again from here.
        if (!fd_ || (::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0)) reopen();
    }
    if (!fd_) return drop(dropReason_);
    std::string droppedLine;
    if (dropped_) {
        droppedLine = "{\"kind\":\"log\",\"event\":\"dropped\",\"lines\":" + std::to_string(dropped_) +
                      ",\"reason\":\"" + JsonLog::escape(dropReason_) + "\"}\n";
    }
    // Rotation happens only when the file already holds something, so a single line longer than
    // the bound still goes into an empty file. For example, with a bound of 1000, a size of 980
    // and a 30-byte line, the file is rotated first.
    if (maxBytes_ && size_ + droppedLine.size() + line.size() > maxBytes_ && size_ > 0 && !rotate())
        return drop("past the size bound: the log could not be rotated");
    if (!fd_) return drop(dropReason_);
    if (!droppedLine.empty()) {
        if (!writeWhole(droppedLine)) {
            notice("cannot write the log " + path_ + ": " + std::strerror(errno) +
                   "; lines are dropped and counted until it can");
            return drop(std::strerror(errno));
        }
        // The count starts over only once its line is in the file.
        dropped_ = 0;
        dropReason_.clear();
    }
    if (!writeWhole(line)) {
        const int err = errno;
        notice("cannot write the log " + path_ + ": " + std::strerror(err) +
               "; lines are dropped and counted until it can");
        return drop(std::strerror(err));
    }
    lastNotice_.clear();
}

}  // namespace kv::host
