#pragma once
// A pseudo-terminal whose terminal side is reached through a symbolic link (as a COM port link
// in the machine root's dosdevices/ is). The terminal side is kept open here as well, so that the
// controller stays "plugged in" while the driver host closes and reopens the line.
//
// The link may take the place only of nothing, of a dangling link or of a link to another
// pseudo-terminal: anything else at the path (a file, a device node, a link to a real port) is
// someone's and is left alone. When the object goes, the link it replaced is put back, unless it
// named a pseudo-terminal (whose number the next terminal opened anywhere takes).
#include <filesystem>
#include <optional>
#include <string>

#include "common/system_error.h"
#include "common/unique_fd.h"

namespace kv::touchsim {

// What stands at the link's path is not ours to replace; nothing was changed.
class LinkRefused : public SystemError {
public:
    using SystemError::SystemError;
};

class PtyLink {
public:
    // Throws LinkRefused (see above), or SystemError when the pty or the link cannot be made.
    explicit PtyLink(const std::filesystem::path& link);
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    int masterFd() const { return master_.get(); }
    int terminalFd() const { return terminalFd_.get(); }  // the terminal side held open here
    const std::string& terminalName() const { return terminal_; }

private:
    // Declared in this order so that the terminal side closes before the master.
    UniqueFd master_;
    UniqueFd terminalFd_;
    std::string terminal_;
    std::filesystem::path link_;
    std::optional<std::filesystem::path> replaced_;  // the target of the link that stood there
    bool putBack_ = false;                           // whether it goes back (never a pseudo-terminal's)
};

}  // namespace kv::touchsim
