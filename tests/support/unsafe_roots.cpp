/*
 * Supplies the other user and the spoiled-root cases for root-check tests. OtherUser finds or
 * creates an unprivileged account only when running as root. writableRoots lists permission
 * changes to apply to a root. canPlay and skipReason gather the cases that cannot run into one
 * skip message.
 */
#include "tests/support/unsafe_roots.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/child_process.h"

namespace kv::test {

namespace {

// Runs a system command to its end; its exit status.
int runCommand(const std::vector<std::string>& argv) {
    // argv must not be empty: its first entry is the program and the rest are its arguments.
    // Output goes to /dev/null and the wait is capped at 60 s.
    ChildProcess child(argv.front(), {argv.begin() + 1, argv.end()}, "/dev/null");
    return child.wait(std::chrono::seconds(60));
}

}  // namespace

OtherUser::OtherUser() {
    // Without root uid_ stays empty, so every case needing another user is skipped.
    if (::geteuid() != 0) return;
    if (const passwd* pw = ::getpwnam("nobody")) {
        uid_ = pw->pw_uid;
        return;
    }
    // The process id keeps the made name apart from other test programs running at the same time.
    made_ = "kvroot" + std::to_string(::getpid());
    if (runCommand({"useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", made_}) != 0) return;
    if (const passwd* pw = ::getpwnam(made_.c_str())) uid_ = pw->pw_uid;
}

OtherUser::~OtherUser() {
    // Only a user this object made is deleted; nobody stays.
    if (!made_.empty()) runCommand({"userdel", made_});
}

std::vector<UnsafeRoot> writableRoots() {
    return {
        {"writable by others", [](const std::filesystem::path& r) { ::chmod(r.c_str(), 0777); }, false,
         "chmod go-w"},
        {"writable by the group", [](const std::filesystem::path& r) { ::chmod(r.c_str(), 0770); }, false,
         "chmod go-w"},
    };
}

bool canPlay(const UnsafeRoot& c, const OtherUser& other, std::vector<std::string>& notPlayed) {
    if (!c.needsOtherUser || other.uid()) return true;
    notPlayed.emplace_back(c.what);
    return false;
}

std::string skipReason(const std::vector<std::string>& notPlayed) {
    std::string reason = "not played (giving a file to another user needs root):";
    // For {"a", "b"} this appends " a, b".
    for (size_t i = 0; i < notPlayed.size(); ++i) reason += (i ? ", " : " ") + notPlayed[i];
    return reason;
}

}  // namespace kv::test
