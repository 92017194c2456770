#pragma once
// Reaching the machine root as sudo and ssh reach the files they trust: every folder from / on is
// opened from the one before without following links, and each must belong to root or the user
// and be writable by nobody else (a sticky folder such as /tmp, where nobody can take away what
// another made, excepted); a link on the way is followed only when root or the user made it.
// What is inside the root is then reached relative to the descriptor held, without links.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "common/unique_fd.h"

namespace kv::machine {

// A root shared by a group (the system's root): a setgid folder, and we are its owner or a member
// of its group. Its folders may then be writable by that group and belong to its owner; nothing
// else is relaxed. Not shared: the default, every folder the user's own and writable by nobody else.
struct RootSharing {
    bool shared = false;
    uid_t owner = 0;
    gid_t group = 0;
};

// Whether we are gid or have it among our supplementary groups.
bool inGroup(gid_t gid);

// The sharing of the root folder rootFd (see RootSharing).
RootSharing sharingOf(int rootFd);

// Opens the root folder for the checks above (a directory); throws RootError with one line naming
// the fix. The root itself must belong to the user and be writable by nobody else. With create, a
// missing folder of the way (the root included) is made (owner-only) in the folder checked before
// it, once that one passed: a way refused further up gets nothing.
UniqueFd walkToRoot(const std::filesystem::path& root, bool create = false);

// Checks a folder the root holds (run, dosdevices, windows) as the root itself: a folder, not a
// link, of the user, writable by nobody else (in a shared root: of the user or the root's owner,
// writable by the root's group). Returns it opened (O_PATH), or an empty descriptor when it does
// not exist; throws RootError otherwise.
UniqueFd checkHeldFolder(int dirFd, const std::filesystem::path& dir, const char* name,
                         const RootSharing& sharing = {});

// openat() of a path below dirFd that follows no link at all and never leaves dirFd (openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, one component at a time
// with O_NOFOLLOW where not). An empty descriptor with errno set (ELOOP for a link) on failure.
UniqueFd openBeneath(int dirFd, const std::string& relative, int flags, mode_t mode = 0);

// "user NAME (uid N)", or "uid N" for an unknown one.
std::string ownerName(uid_t uid);

}  // namespace kv::machine
