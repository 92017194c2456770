// kvwin: window messages from the command line, so that scripts and tests can play the programs
// the control panel talks to (the monitor, SideKey) and poke the control panel itself.
//   kvwin post CLASS CAPTION MSG [WPARAM LPARAM]   exit 1 when no such window
//   kvwin send CLASS CAPTION MSG [WPARAM LPARAM]   waits for the handling; prints the result
//   kvwin find CLASS CAPTION                       prints the window handle; says so and exit 1 when none
//   kvwin listen CLASS CAPTION [--register 8|11]   prints "MSG WPARAM LPARAM" per message; ends on SIGTERM;
//                                                  --register gives the window to the driver once,
//                                                  as a Windows program would: open, code, close
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "platform/devfile/device_file.h"
#include "platform/machine/machine_root.h"
#include "platform/winmsg/window_messages.h"
#include "tools/cli/command_line.h"

using namespace kv::win32;

namespace {

const kv::cli::Program kProgram{"kvwin",
                                "usage: kvwin post CLASS CAPTION MSG [WPARAM LPARAM]\n"
                                "       kvwin send CLASS CAPTION MSG [WPARAM LPARAM]\n"
                                "       kvwin find CLASS CAPTION\n"
                                "       kvwin listen CLASS CAPTION [--register 8|11]\n"};

int usage() {
    return kv::cli::usageError(kProgram);
}

int noWindow(const char* windowClass, const char* caption) {
    return kv::cli::failure(
        kProgram, std::string("no window of class \"") + windowClass + "\" with caption \"" + caption + "\"");
}

// Decimal or 0x-prefixed hexadecimal, optionally negative; the whole text must be the number.
std::optional<long long> number(const char* text) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 0);
    if (errno || end == text || *end) return std::nullopt;
    if (v < INT32_MIN || v > int64_t(UINT32_MAX)) return std::nullopt;
    return v;
}

// The command line's shape and numbers, checked before the root: a bad one is a usage error
// wherever it is typed.
bool wellFormed(const std::string& command, int argc, char** argv) {
    if (command == "find") return argc == 4;
    if (command == "listen")
        return argc == 4 || (argc == 6 && std::string(argv[4]) == "--register" &&
                             (std::string(argv[5]) == "8" || std::string(argv[5]) == "11"));
    if (argc != 5 && argc != 7) return false;
    return number(argv[4]) && (argc == 5 || (number(argv[5]) && number(argv[6])));
}

int deliver(bool send, int argc, char** argv) {
    if (argc != 5 && argc != 7) return usage();
    auto msg = number(argv[4]);
    std::optional<long long> wParam = 0, lParam = 0;
    if (argc == 7) {
        wParam = number(argv[5]);
        lParam = number(argv[6]);
    }
    if (!msg || !wParam || !lParam) return usage();
    HWND hwnd = FindWindowA(argv[2], argv[3]);
    if (!hwnd) return noWindow(argv[2], argv[3]);
    if (send) {
        std::printf("%d\n", SendMessageA(hwnd, uint32_t(*msg), WPARAM(*wParam), LPARAM(*lParam)));
        return 0;
    }
    if (!PostMessageA(hwnd, uint32_t(*msg), WPARAM(*wParam), LPARAM(*lParam)))
        return kv::cli::failure(kProgram, std::string("the window \"") + argv[3] + "\" has gone");
    return 0;
}

// Gives the window to the driver with code 8 or 11 on a device-file handle closed at once: the
// driver keeps it until the next registration.
bool registerWithDriver(uint32_t code, HWND hwnd) {
    HANDLE device =
        CreateFileA(kDriverDevicePath, 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, 0);
    if (device == INVALID_HANDLE_VALUE) return false;
    const uint8_t record[4] = {uint8_t(hwnd), uint8_t(hwnd >> 8), uint8_t(hwnd >> 16), uint8_t(hwnd >> 24)};
    const BOOL ok = DeviceIoControl(device, code, record, sizeof record, nullptr, 0, nullptr, nullptr);
    CloseHandle(device);
    return ok != 0;
}

int listen(int argc, char** argv) {
    uint32_t registerCode = 0;
    if (argc == 6 && std::string(argv[4]) == "--register") {
        const std::string code = argv[5];
        if (code != "8" && code != "11") return usage();
        registerCode = uint32_t(std::stoul(code));
    } else if (argc != 4) {
        return usage();
    }
    // SIGTERM and SIGINT arrive as readable data, so the loop ends between messages.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    const kv::UniqueFd sigFd(signalfd(-1, &stop, SFD_CLOEXEC));
    if (!sigFd) return kv::cli::failure(kProgram, "signalfd", errno);
    auto window = registerWindow(argv[2], argv[3], [](uint32_t msg, WPARAM wParam, LPARAM lParam) {
        std::printf("%u %u %d\n", msg, wParam, lParam);
        std::fflush(stdout);
    });
    if (registerCode && !registerWithDriver(registerCode, window->hwnd()))
        return kv::cli::failure(kProgram, "the driver did not take the window");
    for (;;) {
        pollfd fds[2] = {{window->fd(), POLLIN, 0}, {sigFd.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return kv::cli::failure(kProgram, "poll", errno);
        if (fds[0].revents & POLLIN) window->poll();
        if (fds[1].revents & POLLIN) break;
    }
    window.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto done = kv::cli::helpOrVersion(kProgram, argc, argv)) return *done;
    if (argc < 2) return usage();
    std::string command = argv[1];
    if (command != "post" && command != "send" && command != "find" && command != "listen") return usage();
    if (!wellFormed(command, argc, argv)) return usage();
    try {
        kv::machine::existingRoot();
    } catch (const std::exception& e) {
        return kv::cli::failure(kProgram, e.what());
    }
    try {
        if (command == "post") return deliver(false, argc, argv);
        if (command == "send") return deliver(true, argc, argv);
        if (command == "find") {
            if (argc != 4) return usage();
            HWND hwnd = FindWindowA(argv[2], argv[3]);
            if (!hwnd) return noWindow(argv[2], argv[3]);
            std::printf("%u\n", hwnd);
            return 0;
        }
        if (command == "listen") return listen(argc, argv);
    } catch (const std::exception& e) {
        return kv::cli::failure(kProgram, e.what());
    }
    return usage();
}
