/*
 * Derives a per-display key from the platform Qt chose, then holds two lock files in the run
 * directory. The per-display one is locked exclusively and holds the holder's pid; it decides
 * which copy is first. The per-program one is shared by every first copy, and lastCopy() upgrades
 * that share at the end. startFirstCopy() turns the outcome into main()'s status.
 */
#include "tools/winapp/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/system_error.h"
#include "platform/machine/machine_root.h"

namespace kv::winapp {

namespace {

// Long enough for any display name people use; a file name has room for it.
constexpr size_t kMaxKey = 96;

// Keeps letters, digits, '-', '_' and '.', turns ':' into '-' and anything else into '_', then
// drops any leading '-' and '.': ':0' gives '-0', then '0'.
std::string fileSafe(const std::string& text) {
    std::string key;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')
            key += c;
        else
            key += c == ':' ? '-' : '_';
    }
    while (!key.empty() && (key.front() == '-' || key.front() == '.')) key.erase(0, 1);
    return key.substr(0, kMaxKey);
}

// Unset and empty both give the fallback.
std::string environment(const char* name, const char* otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? v : otherwise;
}

// Returns 0 when the file is empty or unreadable, for example before its holder has written its
// pid; strtol stops at the newline.
pid_t readPid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    return pid_t(std::strtol(text, nullptr, 10));
}

}  // namespace

DisplayName currentDisplay() {
    const std::string platform = QGuiApplication::platformName().toStdString();
    if (platform == "xcb") {
        // ":0" and ":0.0" are one display: the screen number is left out.
        std::string shown = environment("DISPLAY", ":0");
        // The dot is looked for only after the last colon, so 'host.lan:10.0' becomes
        // 'host.lan:10' with key 'x11-host.lan-10'.
        const size_t colon = shown.rfind(':');
        const size_t dot = shown.find('.', colon == std::string::npos ? 0 : colon);
        if (colon != std::string::npos && dot != std::string::npos) shown.erase(dot);
        return {shown, "x11-" + fileSafe(shown)};
    }
    if (platform.starts_with("wayland")) {
        const std::string shown = environment("WAYLAND_DISPLAY", "wayland-0");
        return {shown, "wayland-" + fileSafe(shown)};
    }
    return {platform, fileSafe(platform)};
}

SingleInstance::SingleInstance(const std::string& program, const DisplayName& display) {
    machine::ensureRoot();
    const auto displayFile = machine::runDir() / (program + "." + display.key + ".lock");
    const std::string displayWhat = "cannot hold " + displayFile.string();  // made first: it may touch errno
    display_ = machine::openRunFile(displayFile, O_RDWR | O_CLOEXEC);
    if (!display_) throw SystemError::fromErrno(displayWhat, errno);
    // Non-blocking: EWOULDBLOCK means another copy holds this display. Its pid is read and the
    // descriptor dropped, and the program lock is never taken, so first_ stays false.
    if (::flock(display_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) throw SystemError::fromErrno(displayWhat, errno);
        runningPid_ = readPid(display_.get());
        display_.reset();
        return;
    }
    first_ = true;
    runningPid_ = ::getpid();
    const std::string pid = std::to_string(runningPid_) + "\n";
    // Truncating first means a shorter pid leaves no digits of an older one; a short write may
    // leave errno at 0, so EIO is used.
    if (::ftruncate(display_.get(), 0) != 0 ||
        ::pwrite(display_.get(), pid.data(), pid.size(), 0) != ssize_t(pid.size()))
        throw SystemError::fromErrno(displayWhat, errno ? errno : EIO);

    // Only a first copy gets here; the shared lock below blocks and is retried on EINTR.
    const auto programFile = machine::runDir() / (program + ".lock");
    const std::string programWhat = "cannot hold " + programFile.string();
    program_ = machine::openRunFile(programFile, O_RDWR | O_CLOEXEC);
    if (!program_) throw SystemError::fromErrno(programWhat, errno);
    // Held exclusively only by a copy on its way out, for the moment it takes its window back.
    while (::flock(program_.get(), LOCK_SH) != 0)
        if (errno != EINTR) throw SystemError::fromErrno(programWhat, errno);
}

bool SingleInstance::lastCopy() {
    // Converts this descriptor's share to exclusive without waiting. It succeeds only when no
    // other copy holds a share, and it is false for a copy that never took one.
    return program_ && ::flock(program_.get(), LOCK_EX | LOCK_NB) == 0;
}

int sayAlreadyRunning(const cli::Program& program, const DisplayName& display, pid_t pid) {
    // A pid of 0 is unknown, so the line leaves it out.
    if (pid > 0)
        std::fprintf(stderr, "%s: already running on display %s (pid %d)\n", program.name,
                     display.shown.c_str(), int(pid));
    else
        std::fprintf(stderr, "%s: already running on display %s\n", program.name, display.shown.c_str());
    return 0;
}

std::unique_ptr<SingleInstance> startFirstCopy(const cli::Program& program, int& status) {
    const DisplayName display = currentDisplay();
    std::unique_ptr<SingleInstance> instance;
    try {
        instance = std::make_unique<SingleInstance>(program.name, display);
    } catch (const std::exception& e) {
        // A failure to open or lock the files becomes the program's one-line failure.
        status = cli::failure(program, e.what());
        return nullptr;
    }
    if (instance->first()) return instance;
    status = sayAlreadyRunning(program, display, instance->runningPid());
    return nullptr;
}

}  // namespace kv::winapp
