#pragma once
// The machine root: one directory that holds all run-time state of the emulated PC.
//   registry.db        the registry (SQLite)
//   dosdevices/comN    symbolic links to the serial devices, as Wine keeps them
//   windows/           the Windows folder (windows/Cursors/Blank.cur)
//   run/               sockets, pid files and window registrations
//
// Everything in the root decides what our programs run and where they write, so a root is used
// only when it belongs to the user and nobody else can write it.
#include <sys/types.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/system_error.h"
#include "common/unique_fd.h"

namespace kv::machine {

// Why the machine root cannot be used: one line that names the fix.
class RootError : public SystemError {
public:
    using SystemError::SystemError;
};

// The machine's own root, served by the system's kvd and used by the members of its group; made
// by `kvreg install --system` as a setgid folder of the user and group korvalen.
inline constexpr const char* kSystemRoot = "/var/lib/korvalen";
inline constexpr const char* kSystemAccount = "korvalen";  // the user and the group

// Where a root may come from, in the order they are taken.
struct RootSources {
    std::string envRoot;    // KORVALEN_ROOT
    std::string stateHome;  // XDG_STATE_HOME
    std::string home;       // HOME
    std::filesystem::path systemRoot = kSystemRoot;
    std::string systemGroup = kSystemAccount;
};

// The rule: KORVALEN_ROOT when set; else the user's own root ($XDG_STATE_HOME/korvalen or
// ~/.local/state/korvalen) when it exists; else the system root when it is set up and we are a
// member of its group; else the user's own root (made by the programs that write). Throws
// RootError when there is no HOME to find a user root by.
std::filesystem::path chooseRoot(const RootSources& sources);

// The system root is set up (a setgid folder of its group) and we are a member of that group.
bool systemRootUsable(const std::filesystem::path& systemRoot, const std::string& group);

// The root by the rule above, from the environment and the system root.
std::filesystem::path rootPath();

// "machine root: PATH (why)": the line every program shows in its --help.
std::string rootDescription();

// The owner of the root in use (us for a user root, korvalen for the system root): the only user
// whose driver host is believed. Our own uid when the root cannot be reached.
uid_t rootOwner();

// The group that shares the root in use, when it is shared (the system root); see RootSharing.
std::optional<gid_t> rootGroup();

// The mode of a file a program makes in the root for itself and, in a shared root, for the group.
mode_t rootFileMode();

// The root when it exists and is safe to use; creates nothing. Throws RootError otherwise.
std::filesystem::path existingRoot();

// Checks the root as existingRoot() does and creates what is missing of it and its folders
// (owner-only, whatever the umask): each folder is made in one already checked, after the check
// of the way above it, so that a root that is refused leaves nothing behind. Throws RootError.
std::filesystem::path ensureRoot();

// A folder of the root ("Program Files/Korvalen", "run/windows") made where missing, each part
// in the one before as checked and held (a folder of the user's, not a link, that nobody else can
// write); an existing folder is left as it is. Returns its path. Throws RootError.
std::filesystem::path makeRootFolder(const std::string& relative);

// Opens a file of run/ without following a symbolic link, relative to run/ as checked: a missing
// file is created exclusively (owner-only); an existing one must be a regular file of the user. flags: O_RDWR
// or O_WRONLY with any of O_CLOEXEC, O_APPEND. Returns the descriptor, or an empty one with errno
// set.
UniqueFd openRunFile(const std::filesystem::path& file, int flags);

std::filesystem::path registryFile();
std::filesystem::path dosDevicesDir();
std::filesystem::path windowsDir();
std::filesystem::path runDir();
// run/kvd.pid: held locked by the driver host for its life.
std::filesystem::path kvdPidFile();
// run/driver.load: "PID LOADS", rewritten by the driver host each time it loads the driver, so
// that the programs that gave the driver their window see a reload however quickly it came.
std::filesystem::path driverLoadFile();

// dosdevices/comN for a COM port number (1-based).
std::filesystem::path comLink(int n);

// The folder of the root ("run", "dosdevices", "run/windows") as held, /proc/self/fd/N, for the
// same calls and on the same terms as heldPath; empty when it is not safe or missing.
std::filesystem::path heldFolderPath(const std::string& folder);

// A path that reaches name in a folder of the root ("run", "dosdevices") through the descriptor
// held for that folder as checked (/proc/self/fd/N/name), for the calls that take only a path
// (bind, connect, SQLite): a folder swapped in since is not the one reached. Only for this
// process's own calls, never to be shown or handed on. Empty when the root or folder is not safe
// or missing.
std::filesystem::path heldPath(const std::string& folder, const std::string& name);

// The folder dir as checked and held, when it is the root itself or one of its held folders
// ("run", "dosdevices", "windows"): a descriptor of its own (O_PATH) for openat() and renameat()
// below it, so that a folder swapped in at its path since is never reached. Empty for any other
// folder, or when the root or folder is not safe or missing.
UniqueFd heldFolderFor(const std::filesystem::path& dir);

// A COM link as it stands now, read relative to dosdevices/ as checked (the links themselves
// point out of the root, to /dev/..., by design).
struct ComLinkState {
    std::string target;            // as the link says
    std::filesystem::path device;  // the target, made absolute against dosdevices/
    ino_t inode = 0;               // the link itself: a link made anew is another inode, or
    timespec changed{};            // at least another change time
    bool sameLinkAs(const ComLinkState& o) const {
        return target == o.target && inode == o.inode && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};
// The link of COM port n (1-based); nothing when there is none (or the root is not safe).
std::optional<ComLinkState> comLinkState(int n);

// The device a COM name ("COM1", case-insensitive) stands for, following its link; empty when
// the name is not "COM" followed by digits. Never builds a path from anything else.
std::filesystem::path comDevice(const std::string& comName);

}  // namespace kv::machine
