#pragma once
// Machine roots that the programs must refuse, for the tests of the root's checks and of every
// program on such a root.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

// An unprivileged user other than us: "nobody", else one made for the test (and removed after).
// Only root can give files away, so elsewhere there is none.
class OtherUser {
public:
    OtherUser();
    ~OtherUser();
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    std::optional<uid_t> uid() const { return uid_; }

private:
    std::optional<uid_t> uid_;
    std::string made_;
};

// One way to spoil a root, and the fix that the one-line refusal names.
struct UnsafeRoot {
    const char* what;
    std::function<void(const std::filesystem::path&)> spoil;
    bool needsOtherUser;
    const char* fix;
};

// A root folder (it exists) that others may write to: by anyone, by the group.
std::vector<UnsafeRoot> writableRoots();

// Whether the case can be played here; when not, its name joins notPlayed, which the test gives to
// GTEST_SKIP at its end (skipReason), so that a run without root counts the skip.
bool canPlay(const UnsafeRoot& c, const OtherUser& other, std::vector<std::string>& notPlayed);
// "not played (giving a file to another user needs root): a, b".
std::string skipReason(const std::vector<std::string>& notPlayed);

}  // namespace kv::test
