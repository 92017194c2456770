#pragma once
// `kvreg install --system`: the machine's own root (machine::kSystemRoot) for the system's kvd and
// the members of the group korvalen, set up by root.
#include <string>

namespace kv::install {

// Makes the system root (or puts its owner and mode right: the user and group korvalen, setgid,
// 2770) and then becomes that user for good, with KORVALEN_ROOT set to it, so that the rest of
// the installation is made as kvd will find it. Throws SystemError with one line when not root,
// when the package's user or group is missing, or when the path holds something not ours.
void becomeSystemRoot();

}  // namespace kv::install
