#include "tests/support/unprivileged_user.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/programs.h"

namespace kv::test {

namespace {

namespace fs = std::filesystem;

// A folder made for the user, removed when the program ends.
struct Made {
    fs::path path;
    ~Made() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};
Made gHome;
Made gPrograms;

// Whether a user of no group of ours may run program: every folder on its way open to others.
bool othersCanRun(const fs::path& program) {
    std::error_code ec;
    const fs::path full = fs::absolute(program, ec);
    if (ec) return false;
    fs::path at;
    for (const fs::path& part : full.parent_path()) {
        at /= part;
        if ((fs::status(at, ec).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
    }
    const fs::perms p = fs::status(full, ec).permissions();
    return !ec && (p & fs::perms::others_read) != fs::perms::none &&
           (p & fs::perms::others_exec) != fs::perms::none;
}

// The built programs, copied to a folder open to others when the build folder is not (a clone in
// a private folder): nothing of the computer's own is opened up.
std::string programsForOthers() {
    if (othersCanRun(binDir() / "kvd")) return "";
    std::string tmpl = (fs::temp_directory_path() / "kv-bin-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return "no folder for the programs in " + fs::temp_directory_path().string();
    gPrograms.path = tmpl;
    std::error_code ec;
    fs::permissions(gPrograms.path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    // The user's own, so that the user removes them at the end.
    bool owned = chown(tmpl.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
    for (const auto& entry : fs::directory_iterator(binDir(), ec)) {
        if (!entry.is_regular_file()) continue;
        const fs::path copy = gPrograms.path / entry.path().filename();
        if (!fs::copy_file(entry.path(), copy, ec)) break;
        owned = owned && chown(copy.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
    }
    if (ec || !owned)
        return "cannot copy the programs of " + binDir().string() +
               " for uid 65534: " + (ec ? ec.message() : std::string(std::strerror(errno)));
    setenv("KV_BIN_DIR", tmpl.c_str(), 1);
    return "";
}

}  // namespace

std::string leaveRoot() {
    if (geteuid() != 0) return "";
    if (std::string why = programsForOthers(); !why.empty()) return why;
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
        return "uid 65534 cannot run " + kvd.string() + ": " + std::strerror(errno);
    return "";
}

}  // namespace kv::test
