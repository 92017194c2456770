// kvd, the driver host: the emulated PC's kernel with the KV driver loaded by its virtual mouse
// device, in the foreground, on the machine root of KORVALEN_ROOT.
//   kvd [--log FILE] [--uinput] [--vmd-version HEX]
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host/event_loop.h"
#include "platform/host/host_platform.h"
#include "platform/machine/machine_root.h"
#include "platform/winmsg/window_messages.h"
#include "tools/kvd/driver_service.h"
#include "tools/kvd/uinput_pointer.h"

using namespace kv;

namespace {

int usage() {
    std::fprintf(stderr, "usage: kvd [--log FILE] [--uinput] [--vmd-version HEX]\n");
    return 2;
}

// Holds run/kvd.pid locked for the life of the process, so that a second kvd refuses to start.
class PidFile {
public:
    bool acquire(const std::filesystem::path& path) {
        path_ = path;
        fd_ = machine::openRunFile(path, O_RDWR | O_CLOEXEC);  // never through a link
        if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
        std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid.data(), pid.size(), 0) != ssize_t(pid.size())) return false;
        return true;
    }
    ~PidFile() {
        if (fd_ < 0) return;
        if (locked_()) unlink(path_.c_str());
        close(fd_);
    }

private:
    bool locked_() { return flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    std::string logPath;
    bool wantUinput = false;
    uint32_t vmdVersion = driver::kVmdVersionHooked;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (a == "--uinput") {
            wantUinput = true;
        } else if (a == "--vmd-version" && i + 1 < argc) {
            char* end = nullptr;
            unsigned long v = std::strtoul(argv[++i], &end, 16);
            if (!*argv[i] || *end || v > 0xFFFF) return usage();
            vmdVersion = uint32_t(v);
        } else {
            return usage();
        }
    }

    std::filesystem::path root;
    try {
        root = machine::ensureRoot();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvd: %s\n", e.what());
        return 1;
    }
    PidFile pidFile;
    if (!pidFile.acquire(machine::runDir() / "kvd.pid")) {
        std::fprintf(stderr, "kvd: another kvd already runs on %s\n", root.c_str());
        return 1;
    }

    std::FILE* logFile = stdout;
    if (!logPath.empty()) {
        logFile = std::fopen(logPath.c_str(), "a");
        if (!logFile) {
            std::fprintf(stderr, "kvd: cannot write the log %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    host::JsonLog log(logFile);

    std::unique_ptr<kvd::UinputPointer> uinput;
    if (wantUinput) {
        std::string why;
        uinput = kvd::UinputPointer::create(why);
        if (!uinput)
            std::fprintf(stderr, "kvd: warning: no uinput pointer (/dev/uinput: %s); touches go to the log only\n",
                         why.c_str());
    }

    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int sigFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

    int status = 0;
    try {
        host::EventLoop loop;
        host::HostPlatform platform(host::HostOptions{vmdVersion, true}, log, uinput.get());
        // _SHELL_PostMessage reaches the windows of the emulated PC.
        platform.postMessage = [](uint32_t hwnd, uint32_t msg, uint32_t wParam, uint32_t lParam) {
            return win32::PostMessageA(hwnd, msg, wParam, win32::LPARAM(lParam));
        };
        kvd::DriverService service(loop, platform, log);
        if (!service.start()) return 1;
        service.listen(getuid());
        log.write("ready", {{"pid", int64_t(getpid())}, {"root", root.string()}});
        loop.watch(sigFd, EPOLLIN, [&](uint32_t) {
            signalfd_siginfo info{};
            while (read(sigFd, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGHUP) {
                    if (!service.restart()) loop.quit(1);
                } else {
                    service.stop();
                    loop.quit(0);
                }
            }
        });
        status = loop.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvd: %s\n", e.what());
        status = 1;
    }
    if (logFile != stdout) std::fclose(logFile);
    return status;
}
