#include "tools/kvreg/system_root.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/system_error.h"
#include "common/unique_fd.h"
#include "platform/machine/machine_root.h"

namespace kv::install {

namespace {

constexpr mode_t kSystemRootMode = 02770;

[[noreturn]] void fail(const std::string& what) {
    throw SystemError(what + ": " + std::strerror(errno));
}

}  // namespace

void becomeSystemRoot() {
    const std::string root = machine::kSystemRoot;
    const char* account = machine::kSystemAccount;
    if (::geteuid() != 0)
        throw SystemError("the system root " + root + " is set up by root: run sudo kvreg install --system");
    const passwd* pw = ::getpwnam(account);
    const group* gr = ::getgrnam(account);
    if (!pw || !gr)
        throw SystemError(std::string("no user and group ") + account +
                          ": the package makes them (systemd-sysusers korvalen.conf)");
    const uid_t uid = pw->pw_uid;
    const gid_t gid = gr->gr_gid;

    // Made here, or made before by the package (tmpfiles.d) or an earlier run; never another
    // user's folder given away, nor a link followed.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create " + root);
    const UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) fail("cannot open " + root);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("cannot look at " + root);
    if (st.st_uid != 0 && st.st_uid != uid)
        throw SystemError(root + " belongs to uid " + std::to_string(st.st_uid) + ", not to " + account +
                          ": move it away and run kvreg install --system again");
    if (::fchown(fd.get(), uid, gid) != 0 || ::fchmod(fd.get(), kSystemRootMode) != 0)
        fail("cannot give " + root + " to " + account);

    // From here on the user korvalen: what is made is made as the system's kvd makes it.
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        fail(std::string("cannot become the user ") + account);
    ::umask(007);
    ::setenv("KORVALEN_ROOT", root.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
}

}  // namespace kv::install
