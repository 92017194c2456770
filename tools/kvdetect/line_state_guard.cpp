#include "tools/kvdetect/line_state_guard.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::kvdetect {

LineStateGuard::LineStateGuard(const std::filesystem::path& device) : device_(device) {
    // Without O_NONBLOCK a line without carrier would keep the open waiting.
    fd_.reset(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_) return;
    if (::tcgetattr(fd_.get(), &saved_) != 0) {
        dismiss();
        return;
    }
    // A pty has no modem lines; then there are none to give back.
    haveModemLines_ = ::ioctl(fd_.get(), TIOCMGET, &modemLines_) == 0;
}

// The owner calls restore() to hear what failed; here there is nobody left to tell.
LineStateGuard::~LineStateGuard() {
    (void)restore();
}

void LineStateGuard::dismiss() {
    fd_.reset();
}

std::string LineStateGuard::restore() {
    if (!fd_) return {};
    std::string problem;
    auto failed = [&](const char* what) {
        if (problem.empty())
            problem = "cannot give " + device_.string() + " its " + what + " back: " + std::strerror(errno);
    };
    // Both go back before the device is closed.
    if (::tcsetattr(fd_.get(), TCSANOW, &saved_) != 0) failed("line settings");
    if (haveModemLines_) {
        int lines = modemLines_ & (TIOCM_DTR | TIOCM_RTS);
        int now = 0;
        if (::ioctl(fd_.get(), TIOCMGET, &now) != 0) {
            failed("DTR and RTS");
        } else {
            now = (now & ~(TIOCM_DTR | TIOCM_RTS)) | lines;
            if (::ioctl(fd_.get(), TIOCMSET, &now) != 0) failed("DTR and RTS");
        }
    }
    dismiss();
    return problem;
}

}  // namespace kv::kvdetect
