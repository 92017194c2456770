/*
 * Keeps the on-disk table of windows under run/windows/. Each handle, written as eight lowercase
 * hex digits, names an entry file (.win) and a datagram socket (.sock). The entry holds pid,
 * sequence, class and caption on four lines. Writers fill a .tmp file and rename it over the
 * entry. Readers go through the held folder and refuse links, files that are not regular and large
 * files. A window counts as live only while its process exists and a socket is bound at its path;
 * sweepDeadEntries deletes the files whose socket no longer answers.
 */
#include "platform/winmsg/window_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/unique_fd.h"
#include "platform/machine/machine_root.h"

namespace fs = std::filesystem;

namespace kv::win32::files {
namespace {

// Pads with zeros to eight lowercase hex digits: handle 0x1a2b gives "00001a2b"; hwndFromFileName
// reverses exactly this form.
std::string hwndText(uint32_t hwnd) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", hwnd);
    return b;
}

// Accepts exactly eight lowercase hex digits, so "00001A2B" or a longer stem is rejected; zero is
// rejected too, so no file maps to handle 0.
std::optional<uint32_t> hwndFromFileName(const std::string& stem) {
    if (stem.size() != 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : stem) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | uint32_t(d);
    }
    return v ? std::optional<uint32_t>(v) : std::nullopt;
}

// The whole of a small regular file, never through a link; nullopt otherwise.
std::optional<std::string> readRegularFile(const fs::path& file) {
    // O_NOFOLLOW refuses a link in the last part of the path. O_NONBLOCK keeps the open from
    // blocking when a FIFO stands in the file's place; the fstat check then rejects the FIFO.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536) {
        text.emplace();
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) text->append(buf, size_t(n));
        // A read error drops the partial text rather than returning a cut-off entry.
        if (n < 0) text.reset();
    }
    return text;
}

bool processExists(pid_t pid) {
    // Signal 0 only checks that the process exists; EPERM means it exists but belongs to another
    // user.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// run/windows/ as held; empty when it is missing or not safe.
fs::path heldDir() {
    return machine::heldFolderPath("run/windows");
}

fs::path held(const std::string& name) {
    const fs::path dir = heldDir();
    // Keeps an empty path empty, so that callers test for a missing folder instead of getting a
    // bare file name.
    return dir.empty() ? dir : dir / name;
}

// A datagram socket with nobody bound to it refuses the connection.
bool socketAnswers(uint32_t hwnd) {
    std::string path = heldSocketPath(hwnd).string();
    if (path.empty()) return false;
    sockaddr_un addr{};
    // A path too long for sun_path together with its terminator counts as not answering.
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const UniqueFd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return s && ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

fs::path windowsRunDir() {
    return machine::runDir() / "windows";
}
fs::path socketPath(uint32_t hwnd) {
    return windowsRunDir() / (hwndText(hwnd) + ".sock");
}
fs::path entryPath(uint32_t hwnd) {
    return windowsRunDir() / (hwndText(hwnd) + ".win");
}
fs::path heldSocketPath(uint32_t hwnd) {
    return held(hwndText(hwnd) + ".sock");
}

bool writeEntry(const WindowEntry& e) {
    // A new file of our own (a leftover, or a link put in its place, is removed first), filled and
    // then renamed over the entry.
    const fs::path tmp = held(hwndText(e.hwnd) + ".tmp");
    if (tmp.empty()) return false;
    ::unlink(tmp.c_str());
    bool written = false;
    {
        // In a shared root the group's driver host must read it.
        const mode_t mode = machine::rootFileMode();
        const UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // fchmod sets the mode exactly, since the umask may have narrowed the mode passed to open.
        if (!fd || ::fchmod(fd.get(), mode) != 0) return false;
        std::ostringstream text;
        // readEntry reads these back as four newline-ended lines, in this order.
        text << e.pid << '\n' << e.sequence << '\n' << e.className << '\n' << e.caption << '\n';
        const std::string bytes = text.str();
        written = ::write(fd.get(), bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    std::error_code ec;
    // rename replaces the entry in one step, so readers see either the old whole file or the new
    // one.
    if (written) fs::rename(tmp, held(hwndText(e.hwnd) + ".win"), ec);
    // After a failed write or rename the temporary file is removed, so no .tmp is left behind.
    if (!written || ec) ::unlink(tmp.c_str());
    return written && !ec;
}

std::optional<WindowEntry> readEntry(uint32_t hwnd) {
    const fs::path file = held(hwndText(hwnd) + ".win");
    if (file.empty()) return std::nullopt;
    auto text = readRegularFile(file);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    WindowEntry e;
    e.hwnd = hwnd;
    std::string pidLine, seqLine;
    // All four lines must be present; a shorter file gives nullopt.
    if (!std::getline(in, pidLine) || !std::getline(in, seqLine) || !std::getline(in, e.className) ||
        !std::getline(in, e.caption))
        return std::nullopt;
    // stol and stoull throw on text that is not a number, which becomes nullopt; text after
    // leading digits is ignored.
    try {
        e.pid = pid_t(std::stol(pidLine));
        e.sequence = std::stoull(seqLine);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return e;
}

std::vector<WindowEntry> listEntries() {
    std::vector<WindowEntry> out;
    const fs::path dir = heldDir();
    if (dir.empty()) return out;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        if (item.path().extension() != ".win") continue;
        // The .tmp files fail the extension check above, and stems that are not of the handle form
        // are skipped.
        auto hwnd = hwndFromFileName(item.path().stem().string());
        if (!hwnd) continue;
        if (auto e = readEntry(*hwnd)) out.push_back(*e);
    }
    return out;
}

void removeEntry(uint32_t hwnd) {
    if (heldDir().empty()) return;
    std::error_code ec;
    fs::remove(held(hwndText(hwnd) + ".win"), ec);
    // Both files are removed without checking whether they exist; errors such as a missing file
    // are dropped through ec.
    fs::remove(heldSocketPath(hwnd), ec);
}

bool entryIsLive(const WindowEntry& e) {
    // A running pid is not enough: its socket must also accept a connection, which only a bound
    // socket does.
    return processExists(e.pid) && socketAnswers(e.hwnd);
}

void sweepDeadEntries() {
    const fs::path dir = heldDir();
    if (dir.empty()) return;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        // Entry files are written only after their socket is bound, and a socket nobody holds can
        // never be held again (binding needs a free path): such leftovers can go.
        auto hwnd = hwndFromFileName(item.path().stem().string());
        // Every file with a handle-shaped stem is checked, so a dead window's .win, .sock and .tmp
        // files all go. A .tmp being written is kept, since its socket is already bound.
        if (!hwnd || socketAnswers(*hwnd)) continue;
        fs::remove(item.path(), ec);
    }
}

}  // namespace kv::win32::files
