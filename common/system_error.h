#pragma once
// The one failure of the platform stand-ins and the tools' libraries: something the caller cannot
// go on from. Its text is one line, "what failed: why" ("cannot create folder /x/run: Permission
// denied"), which a program prints after its own name; err() is the system's error number when
// there was one (0 when the reason is ours), for a caller that tells one cause from another.
// What a caller expects and branches on (a device absent or refused, a file refused at a line) is
// a returned value, not this. The driver never throws: it has its status codes.
#include <cstring>
#include <stdexcept>
#include <string>

namespace kv {

class SystemError : public std::runtime_error {
public:
    // text is the whole line: "what failed: why".
    explicit SystemError(const std::string& text, int err = 0) : std::runtime_error(text), err_(err) {}

    // "what: the system's text for err".
    static SystemError fromErrno(const std::string& what, int err) {
        return SystemError(what + ": " + std::strerror(err), err);
    }

    int err() const noexcept { return err_; }

private:
    int err_;
};

}  // namespace kv
