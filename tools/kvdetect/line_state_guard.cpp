#include "tools/kvdetect/line_state_guard.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kv::kvdetect {

LineStateGuard::LineStateGuard(const std::filesystem::path& device) {
    // Without O_NONBLOCK a line without carrier would keep the open waiting.
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    if (::tcgetattr(fd_, &saved_) != 0) {
        dismiss();
        return;
    }
    // A pty has no modem lines; then there are none to give back.
    haveModemLines_ = ::ioctl(fd_, TIOCMGET, &modemLines_) == 0;
}

LineStateGuard::~LineStateGuard() { restore(); }

void LineStateGuard::dismiss() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void LineStateGuard::restore() {
    if (fd_ < 0) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    if (haveModemLines_) {
        int lines = modemLines_ & (TIOCM_DTR | TIOCM_RTS);
        int now = 0;
        if (::ioctl(fd_, TIOCMGET, &now) == 0) {
            now = (now & ~(TIOCM_DTR | TIOCM_RTS)) | lines;
            ::ioctl(fd_, TIOCMSET, &now);
        }
    }
    dismiss();
}

}  // namespace kv::kvdetect
