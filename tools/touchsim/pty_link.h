#pragma once
// A pseudo-terminal whose terminal side is reached through a symbolic link (as a COM port link
// in the machine root's dosdevices/ is). The terminal side is kept open here as well, so that the
// controller stays "plugged in" while the driver host closes and reopens the line.
#include <filesystem>
#include <string>

namespace kv::touchsim {

class PtyLink {
public:
    // Throws std::runtime_error when the pty or the link cannot be made.
    explicit PtyLink(const std::filesystem::path& link);
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    int masterFd() const { return master_; }
    const std::string& terminalName() const { return terminal_; }

private:
    int master_ = -1;
    int terminal_fd_ = -1;
    std::string terminal_;
    std::filesystem::path link_;
};

}  // namespace kv::touchsim
