// kvd, the driver host: the emulated PC's kernel with the KV driver loaded by its virtual mouse
// device, in the foreground, on the machine root of KORVALEN_ROOT.
//   kvd [--log FILE] [--log-max BYTES] [--log-level LEVEL] [--verbose]
//       [--pointer uinput|touchscreen|wayland|x11|none] [--output NAME] [--vmd-version HEX]
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/system_error.h"
#include "common/unique_fd.h"
#include "platform/devfile/socket_path.h"
#include "platform/host/event_loop.h"
#include "platform/host/host_platform.h"
#include "platform/host/journal.h"
#include "platform/host/log_file.h"
#include "platform/machine/machine_root.h"
#include "platform/sound/event_sound.h"
#include "tools/cli/command_line.h"
#include "tools/kvd/desktop_pointer.h"
#include "tools/kvd/driver_service.h"
#include "tools/kvd/options.h"
#include "tools/kvd/systemd_activation.h"
#include "tools/kvd/window_poster.h"

using namespace kv;

namespace {

const cli::Program kProgram{
    "kvd",
    "usage: kvd [--log FILE] [--log-max BYTES] [--log-level LEVEL] [--verbose]\n"
    "           [--pointer uinput|touchscreen|wayland|x11|none] [--output NAME] [--vmd-version HEX]\n"
    "  the driver host: runs the KV driver on the machine root of KORVALEN_ROOT;\n"
    "  touches move the desktop's pointer through uinput (an absolute pointer, or a touchscreen),\n"
    "  a wlroots compositor's virtual pointer or X11 (--uinput = --pointer uinput);\n"
    "  --output NAME: one monitor (wayland, x11);\n"
    "  the log: every line to FILE (rotated to FILE.1 past BYTES, 8 MiB by default; 0: no bound),\n"
    "  or to standard output without --log; under systemd the lines up to LEVEL\n"
    "  (debug|info|notice|warning|err, info by default; --verbose = debug) to the journal;\n"
    "  SIGHUP reopens the log file and restarts the emulated PC, SIGTERM and SIGINT stop it\n"};

// Holds run/kvd.pid locked for the life of the process, so that a second kvd refuses to start.
class PidFile {
public:
    PidFile() = default;
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

    // False when another kvd holds the file; throws SystemError when it cannot be held.
    bool acquire(const std::filesystem::path& path) {
        path_ = path;
        const std::string what = "cannot hold " + path.string();  // made first: it may touch errno
        fd_ = machine::openRunFile(path, O_RDWR | O_CLOEXEC);     // never through a link
        if (!fd_) throw SystemError::fromErrno(what, errno);
        if (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return false;
            throw SystemError::fromErrno(what, errno);
        }
        std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd_.get(), 0) != 0) throw SystemError::fromErrno(what, errno);
        if (pwrite(fd_.get(), pid.data(), pid.size(), 0) != ssize_t(pid.size()))
            throw SystemError::fromErrno(what, errno ? errno : EIO);
        return true;
    }
    // The file goes while we still hold its lock; the lock goes with the descriptor after.
    ~PidFile() {
        if (fd_ && locked_()) unlink(path_.c_str());
    }

private:
    bool locked_() { return flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }
    std::filesystem::path path_;
    UniqueFd fd_;
};

}  // namespace

int main(int argc, char** argv) {
    if (auto done = cli::helpOrVersion(kProgram, argc, argv)) return *done;
    const kvd::ParsedOptions parsed = kvd::parseOptions(argc, argv);
    if (parsed.wrong) {
        if (parsed.why.empty()) return cli::usageError(kProgram);
        std::fprintf(stderr, "kvd: %s\n", parsed.why.c_str());
        return 2;
    }
    const kvd::Options& options = parsed.options;

    std::filesystem::path root;
    PidFile pidFile;
    host::JsonLog log;
    std::optional<host::LogFile> logFile;
    try {
        root = machine::ensureRoot();
        if (!pidFile.acquire(machine::kvdPidFile()))
            return cli::failure(kProgram, "another kvd already runs on " + root.string());
        if (!options.logPath.empty()) {
            // In the machine root (or its run/), the file is reached through the folder as
            // checked and held: a link swapped in for run/ since is never followed.
            logFile.emplace(options.logPath, options.logMax,
                            machine::heldFolderFor(std::filesystem::path(options.logPath).parent_path()));
            logFile->open();
            log.setFile(&*logFile);
        }
    } catch (const std::exception& e) {
        return cli::failure(kProgram, e.what());
    }
    host::SystemJournal journal;
    if (host::connectedToJournal())
        log.setJournal(&journal, options.logLevel);
    else if (!logFile)
        log.setStream(stdout, LOG_DEBUG);  // as the file: every line

    kvd::DesktopPointer desktopPointer(options.pointerBackend, options.pointerOutput, log);

    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const UniqueFd sigFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!sigFd) return cli::failure(kProgram, "signalfd", errno);

    int status = 0;
    try {
        host::EventLoop loop;
        const auto attached = desktopPointer.attach(loop);  // let go before the loop goes
        host::HostPlatform platform(host::HostOptions{options.vmdVersion, true}, log, desktopPointer.sink());
        // _SHELL_PostMessage reaches the windows of the emulated PC, without waiting for them.
        kvd::WindowPoster poster(log);
        platform.postMessage = [&poster](uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam) {
            return poster.post(hwnd, msg, wParam, lParam);
        };
        // The bell is rung by the sound thread: the loop never waits for a sound or X server.
        sound::setProgramName("kvd");
        kvd::SoundLog sounds(log);
        platform.ringBell = [&sounds] { sounds.ring(); };
        const int activated = kvd::activatedDeviceSocket(devfile::hostSocketPath());
        kvd::DriverService service(loop, platform, log, poster);
        // Started by systemd (its unit, or the device file's socket), an exit would only be
        // restarted until systemd gives up: kvd serves unloaded and loads at the next restart.
        const bool underSystemd = activated >= 0 || std::getenv("NOTIFY_SOCKET") != nullptr;
        // The device file takes connections before the driver loads: a program that sees the
        // driver loaded in the store and opens the device at once is answered once the loop runs,
        // rather than refused (as systemd's socket holds them when it started kvd).
        service.listen(getuid(), activated);
        if (!service.start(underSystemd) && !underSystemd) return 1;
        log.write("ready", {{"pid", int64_t(getpid())}, {"root", root.string()}});
        kvd::notifyReady();
        loop.watch(sigFd.get(), EPOLLIN, [&](uint32_t) {
            signalfd_siginfo info{};
            while (read(sigFd.get(), &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGHUP) {
                    // logrotate's signal as well: the file it moved aside is let go.
                    if (logFile) logFile->reopen();
                    service.restart();  // without a port kvd stays up for the next restart
                } else {
                    service.stop();
                    loop.quit(0);
                }
            }
        });
        status = loop.run();
    } catch (const std::exception& e) {
        status = cli::failure(kProgram, e.what());
    }
    return status;
}
