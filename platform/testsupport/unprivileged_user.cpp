#include "platform/testsupport/unprivileged_user.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/testsupport/programs.h"

namespace kv::test {

namespace {

namespace fs = std::filesystem;

// The home folder made for the user, removed when the program ends.
struct Home {
    fs::path path;
    ~Home() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};
Home gHome;

}  // namespace

std::string leaveRoot() {
    if (geteuid() != 0) return "";
    if (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0)
        return std::string("cannot become uid 65534: ") + std::strerror(errno);
    // setuid made the program undumpable, which would keep LeakSanitizer from its own threads.
    if (prctl(PR_SET_DUMPABLE, 1) != 0) return std::string("PR_SET_DUMPABLE: ") + std::strerror(errno);
    std::string tmpl = (fs::temp_directory_path() / "kv-home-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return "no home folder for uid 65534 in " + fs::temp_directory_path().string();
    gHome.path = tmpl;
    setenv("HOME", tmpl.c_str(), 1);
    // root's own folders are not this user's.
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                             "XDG_STATE_HOME", "DBUS_SESSION_BUS_ADDRESS"})
        unsetenv(name);
    const fs::path kvd = binDir() / "kvd";
    if (access(kvd.c_str(), X_OK) != 0)
        return "uid 65534 cannot run " + kvd.string() + " (" + std::strerror(errno) +
               "): the build folder must be open to others";
    return "";
}

}  // namespace kv::test
