/*
 * Runs a fake device host in a forked child that listens on the device-file socket and notes each
 * decoded request in a record file. The constructor blocks on a pipe until the child is listening.
 * The destructor kills the child and removes both the record and the socket. The record file is
 * opened before the fork: the child appends to it and record() reads it back.
 */
#include "tests/support/fake_device_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/unique_fd.h"
#include "platform/devfile/frame.h"
#include "platform/devfile/socket_path.h"

namespace kv::test {

namespace {

// Set only in the child, to the record file's descriptor; while it is -1, note and onHangUp write
// nothing.
int recordFd = -1;

void note(const std::string& line) {
    // A record line that cannot be written ends the child with status 3.
    if (recordFd >= 0 && ::write(recordFd, line.data(), line.size()) < 0) _exit(3);
}

void onHangUp(int) {
    // Only write is called here, as a signal handler may; sizeof - 1 leaves out the terminating
    // NUL.
    static const char line[] = "signal HUP\n";
    if (recordFd >= 0) (void)!::write(recordFd, line, sizeof line - 1);
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a peer that has gone into a failed send rather than SIGPIPE; a partial
    // send also counts as failure.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

[[noreturn]] void serve(int listener, uint32_t openStatus) {
    for (;;) {
        // Connections are served one at a time, so the next accept waits until this connection
        // ends.
        const UniqueFd connection(::accept(listener, nullptr, nullptr));
        if (!connection) continue;
        const int c = connection.get();
        // Each connection first gets the open reply carrying openStatus; after that, every decoded
        // request gets status 0 and outSize zero bytes.
        if (sendAll(c, devfile::encodeReply(devfile::Reply{openStatus, {}}))) {
            devfile::RequestReader reader;
            uint8_t buf[4096];
            ssize_t n;
            while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) {
                reader.feed({buf, size_t(n)});
                while (auto r = reader.next()) {
                    note(std::string(r->host ? "host " : "control ") + std::to_string(r->code) + "\n");
                    if (!sendAll(c,
                                 devfile::encodeReply(devfile::Reply{0, std::vector<uint8_t>(r->outSize)})))
                        break;
                }
                // A malformed stream drops the connection; otherwise reading goes on until the
                // peer closes it.
                if (reader.malformed()) break;
            }
        }
    }
}

}  // namespace

FakeDeviceHost::FakeDeviceHost(std::optional<uid_t> as, uint32_t openStatus) {
    const std::string socketPath = devfile::hostSocketPath().string();
    // The record sits two levels above the socket, named by the test's pid: with the socket at
    // R/run/KV.VXD and pid 1234 it is R/fake-host-1234.
    record_ =
        devfile::hostSocketPath().parent_path().parent_path() / ("fake-host-" + std::to_string(::getpid()));
    const UniqueFd out(::open(record_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666));
    int ready[2];
    if (!out || ::pipe(ready) != 0) return;
    const UniqueFd readyIn(ready[0]);
    UniqueFd readyOut(ready[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
        recordFd = out.get();
        ::signal(SIGHUP, onHangUp);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socketPath.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
        // The peer credentials are those of the process at listen().
        if (as && (::setgid(*as) != 0 || ::setuid(*as) != 0)) _exit(1);
        // The single byte tells the parent that the socket is listening; any earlier failure exits
        // 1 without writing it.
        if (::listen(fd, 8) != 0 || ::write(readyOut.get(), "r", 1) != 1) _exit(1);
        serve(fd, openStatus);
    }
    readyOut.reset();  // the child's copy is the only writer left: its end is our end of file
    char c = 0;
    // A child that dies before writing leaves no writer, so read returns 0; the child is then
    // reaped and started() stays false.
    if (pid_ < 0 || ::read(readyIn.get(), &c, 1) != 1) {
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

FakeDeviceHost::~FakeDeviceHost() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove(record_, ec);
    // The socket file stays on disk after its listener dies, so it is removed here as well.
    std::filesystem::remove(devfile::hostSocketPath(), ec);
}

std::string FakeDeviceHost::record() const {
    std::ifstream in(record_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace kv::test
