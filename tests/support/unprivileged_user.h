#pragma once
// Tests of desktops that refuse root (sway): a test program run as root becomes the unprivileged
// user "nobody" (uid and gid 65534) for the rest of its life, with a home folder of its own, so that
// it and every program it starts (the desktop, kvd, touchsim, tapdesk) run as that user on a
// machine root that user owns. Called before anything else runs (no threads yet).
#include <string>

namespace kv::test {

inline constexpr unsigned kUnprivilegedId = 65534;

// "" when the program now runs as a user other than root (or always did); else why not.
std::string leaveRoot();

}  // namespace kv::test
