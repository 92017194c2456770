#pragma once
// A program started for a test (without a shell) whose standard output the test reads line by
// line. The program is killed when the object goes, unless the test waited for it.
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace kv::test {

class LineChild {
public:
    // argv[0] is the program's path.
    explicit LineChild(std::vector<std::string> argv);
    ~LineChild();
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    // The next line, or "" when none comes within a generous limit.
    std::string line();
    // Whatever is written so far (lines not yet taken), without waiting.
    std::string pending();
    // Waits for the exit: the exit status, or 128 + the signal.
    int wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    UniqueFd fd_;
    bool reaped_ = false;
    std::string buffer_;
};

}  // namespace kv::test
