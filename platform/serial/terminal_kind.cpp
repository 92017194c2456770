#include "platform/serial/terminal_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "common/unique_fd.h"

namespace fs = std::filesystem;

namespace kv::serial {

namespace {

constexpr unsigned kTtyMajor = 4;           // /dev/tty0../dev/tty63 (virtual terminals), ttyS
constexpr unsigned kVirtualTerminals = 64;  // minors 0..63 of major 4
constexpr unsigned kAuxMajor = 5;           // /dev/tty (0), /dev/console (1), /dev/ptmx (2)
constexpr unsigned kPtySlaveFirst = 136, kPtySlaveLast = 143;

// The path a chain of links ends at, as far as it goes (a dangling link's target included).
fs::path lastTarget(const fs::path& device) {
    fs::path p = device;
    std::error_code ec;
    for (int i = 0; i < 40 && fs::is_symlink(p, ec); ++i) {
        const fs::path t = fs::read_symlink(p, ec);
        if (ec) break;
        p = t.is_absolute() ? t : p.parent_path() / t;
    }
    const fs::path canonical = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : canonical;
}

bool isVirtualTerminalName(const std::string& name) {
    if (name.rfind("tty", 0) != 0 || name.size() == 3) return false;
    for (size_t i = 3; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

fs::path activeConsoleList() {
    if (const char* list = std::getenv("KV_ACTIVE_CONSOLES"); list && *list) return list;
    return "/sys/class/tty/console/active";
}

std::string consoleByName(const fs::path& device) {
    for (const fs::path& p : {device.lexically_normal(), lastTarget(device)}) {
        if (p == "/dev/console") return "the system console (/dev/console)";
        if (p == "/dev/tty") return "the controlling terminal (/dev/tty)";
        if (p.parent_path() == "/dev" && isVirtualTerminalName(p.filename().string()))
            return "a virtual terminal of the console (" + p.string() + ")";
    }
    return {};
}

std::string consoleByNumber(dev_t rdev) {
    const unsigned maj = major(rdev), min = minor(rdev);
    if (maj == kAuxMajor && min == 1) return "the system console (/dev/console)";
    if (maj == kAuxMajor && min == 0) return "the controlling terminal (/dev/tty)";
    if (maj == kTtyMajor && min < kVirtualTerminals)
        return "a virtual terminal of the console (tty" + std::to_string(min) + ")";
    // Read into a buffer of our own: every line open asks, and a stream's buffer is a heap block.
    char text[4096];
    size_t length = 0;
    if (const UniqueFd list(::open(activeConsoleList().c_str(), O_RDONLY | O_CLOEXEC)); list) {
        while (length < sizeof text) {
            const ssize_t n = ::read(list.get(), text + length, sizeof text - length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            length += size_t(n);
        }
    }
    constexpr const char* kBlanks = " \t\n\r\v\f";
    std::string_view rest(text, length);
    for (size_t start; (start = rest.find_first_not_of(kBlanks)) != std::string_view::npos;) {
        rest.remove_prefix(start);
        const std::string name(rest.substr(0, rest.find_first_of(kBlanks)));
        rest.remove_prefix(name.size());
        struct stat st {};
        if (name.find("..") != std::string::npos) continue;
        if (::stat(("/dev/" + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev)
            return "an active console of the kernel (" + name + ", listed in " +
                   activeConsoleList().string() + ")";
    }
    return {};
}

bool isPseudoTerminalNumber(dev_t rdev) {
    return major(rdev) >= kPtySlaveFirst && major(rdev) <= kPtySlaveLast;
}

bool isPseudoTerminalMultiplexer(dev_t rdev) {
    return major(rdev) == kAuxMajor && minor(rdev) == 2;
}

std::optional<bool> isTerminalClass(dev_t rdev) {
    const fs::path entry = "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    std::error_code ec;
    const fs::path subsystem = fs::read_symlink(entry / "subsystem", ec);
    if (ec) return std::nullopt;
    return subsystem.filename() == "tty";
}

bool isPseudoTerminal(const fs::path& device) {
    if (lastTarget(device).parent_path() == "/dev/pts") return true;
    struct stat st {};
    return ::stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && isPseudoTerminalNumber(st.st_rdev);
}

}  // namespace kv::serial
