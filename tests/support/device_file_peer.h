#pragma once
// A raw peer of kvd's device-file socket, for tests of what kvd does with the connections it gets:
// garbage, strangers.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/unique_fd.h"

namespace kv::test {

// The connected socket, or an empty UniqueFd when nothing accepts at that path.
UniqueFd connectTo(const std::filesystem::path& socket);

// Reads until the peer closes the connection (or 30 s pass): the bytes read.
std::vector<uint8_t> readUntilClosed(int fd);

// What a stranger meets: every user is let reach the socket (so that only kvd's own credential
// check stands in the way); then a child, as the nobody user (uid 65534), connects and reads until
// the connection closes. Its exit status: 0 closed without a reply, 1 a reply came, 3 it could not
// become nobody, 4 no connection; -1 when it did not exit normally.
inline constexpr int kStrangerUid = 65534;
int strangerConnection(const std::filesystem::path& socket);

}  // namespace kv::test
