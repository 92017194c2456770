/*
 * Checks UniqueFd's ownership rules on descriptors opened on /dev/null, using isOpen to see
 * whether each one has been closed.
 */
#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <type_traits>

namespace kv {
namespace {

bool isOpen(int fd) {
    // F_GETFD returns -1 for a descriptor that is not open.
    return ::fcntl(fd, F_GETFD) != -1;
}

int openNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);

TEST(UniqueFd, ClosesExactlyOnceWhateverPathItsDescriptorTakes) {
    int raw = openNull();
    ASSERT_GE(raw, 0);
    {
        UniqueFd a(raw);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        // Move-assigning into an empty holder closes nothing, so raw stays open until c leaves the
        // scope, and is closed only then.
        UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(isOpen(raw));
    }
    EXPECT_FALSE(isOpen(raw));
}

TEST(UniqueFd, ResetClosesTheOldDescriptorAndReleaseGivesItUp) {
    int first = openNull(), second = openNull();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    UniqueFd fd(first);
    fd.reset(second);
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
    fd.reset(second);  // the same descriptor again: kept, not closed
    EXPECT_TRUE(isOpen(second));
    int kept = fd.release();
    EXPECT_FALSE(fd);
    EXPECT_EQ(kept, second);
    // After release the holder is empty, so reset() closes nothing and kept stays open.
    fd.reset();
    EXPECT_TRUE(isOpen(kept));
    ::close(kept);
}

TEST(UniqueFd, MoveAssignmentClosesWhatTheTargetHeld) {
    int first = openNull(), second = openNull();
    UniqueFd a(first), b(second);
    // b is empty after the move, so second is closed once, by a's destructor at the end of the
    // test.
    a = std::move(b);
    EXPECT_FALSE(isOpen(first));
    EXPECT_EQ(a.get(), second);
}

}  // namespace
}  // namespace kv
