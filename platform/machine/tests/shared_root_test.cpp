// A root shared by a group (the system's root): its members and its owner may use it with folders
// the group can write; nobody else may, and nothing else is relaxed. Which root a program takes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "platform/machine/machine_root.h"
#include "tests/support/temp_root.h"

namespace kv::machine {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kGroup = 4242;       // the root's group
constexpr gid_t kOtherGroup = 4243;  // another group
// A second uid placed in kGroup. One case uses it as the owner of run/, and a later test uses it
// as the member reading a shared file.
constexpr uid_t kOtherMember = 4244;

// The identity a child of as() switches to. groups.front() becomes the primary gid, so groups must
// not be empty.
struct Identity {
    uid_t uid;
    std::vector<gid_t> groups;  // the first is the primary group
};

// What use() says, run in a child process as who (exactly those groups): "accepted" or the
// refusal. Needs root.
std::string as(const Identity& who, const std::function<std::string()>& use) {
    // The child writes use()'s answer into this pipe, and the parent reads it back after the child
    // has changed user.
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    UniqueFd readEnd(out[0]), writeEnd(out[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        readEnd.reset();
        std::string said = "cannot change user";
        // setgroups and setgid come before setuid, because after setuid drops root the process can
        // no longer change its groups. A failed switch returns "cannot change user", which matches
        // neither "accepted" nor any refusal text.
        if (::setgroups(who.groups.size(), who.groups.data()) == 0 && ::setgid(who.groups.front()) == 0 &&
            ::setuid(who.uid) == 0)
            said = use();
        (void)!::write(writeEnd.get(), said.data(), said.size());
        ::_exit(0);
    }
    // The parent closes its write end so that read sees end of file once the child exits;
    // otherwise the loop would block.
    writeEnd.reset();
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(readEnd.get(), buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child's exit status is not looked at; the answer is whatever it wrote.
    return said;
}

// Returns the RootError text so that cases can match part of the refusal. It also creates
// run/windows, which a later test inspects.
std::string useRoot() {
    try {
        existingRoot();
        makeRootFolder("run/windows");
    } catch (const RootError& e) {
        return e.what();
    }
    return "accepted";
}

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // lstat reports a link as itself. The mask keeps the setgid bit, so the result compares
    // against values such as 02770.
    return st.st_mode & 07777;
}

class SharedRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "changing users needs root";
        ::chmod(dir.path().c_str(), 0711);  // the way in, for the other users
        root = dir.path() / "root";
        // Forked children inherit the environment, so useRoot in them sees the same KORVALEN_ROOT.
        setenv("KORVALEN_ROOT", root.c_str(), 1);
    }

    // The root as the system's: setgid, the group's; run/ as given.
    void makeRoot(mode_t rootMode, uid_t runOwner, gid_t runGroup, mode_t runMode) {
        // Also recreates root after a case's remove_all.
        fs::create_directories(root / "run");
        ASSERT_EQ(::chown(root.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(root.c_str(), rootMode), 0);
        ASSERT_EQ(::chown((root / "run").c_str(), runOwner, runGroup), 0);
        ASSERT_EQ(::chmod((root / "run").c_str(), runMode), 0);
    }

    test::TempMachineRoot dir;
    fs::path root;
};

TEST_F(SharedRootTest, GroupWritableFoldersAreForTheRootsGroupAndItsMembersOnly) {
    // member and stranger share a uid and differ only in kGroup, so membership alone decides
    // between them.
    const Identity member{kNobody, {kNobody, kGroup}};
    const Identity stranger{kNobody, {kNobody}};
    // uid 0 is the root's owner, as makeRoot chowns the root to 0.
    const Identity owner{0, {0}};
    struct Case {
        const char* what;
        mode_t rootMode;
        uid_t runOwner;
        gid_t runGroup;
        mode_t runMode;
        Identity who;
        const char* said;  // "accepted" or a part of the refusal
    } cases[] = {
        {"a member, folders the group writes", 02770, 0, kGroup, 02770, member, "accepted"},
        {"the owner, folders the group writes", 02770, 0, kGroup, 02770, owner, "accepted"},
        {"somebody not in the group", 02770, 0, kGroup, 02770, stranger, "not to you"},
        {"a folder another group writes", 02770, 0, kOtherGroup, 02770, member,
         "can be written by group or others"},
        {"a folder anyone writes", 02770, 0, kGroup, 02777, member, "can be written by group or others"},
        {"a folder of another member", 02770, kOtherMember, kGroup, 02770, member, "not to you"},
        {"a root the group writes, not setgid", 0770, 0, kGroup, 0770, member, "not to you"},
        {"the owner, a root the group writes, not setgid", 0770, 0, kGroup, 0700, owner,
         "can be written by group or others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds its own root and removes it afterwards, so no mode leaks into the next
        // case.
        makeRoot(c.rootMode, c.runOwner, c.runGroup, c.runMode);
        const std::string said = as(c.who, useRoot);
        // "accepted" must match exactly; a refusal only has to contain the given part.
        if (std::string(c.said) == "accepted")
            EXPECT_EQ(said, "accepted");
        else
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        fs::remove_all(root);
    }
}

TEST_F(SharedRootTest, WhatAMemberMakesThereIsTheGroups) {
    makeRoot(02770, 0, kGroup, 02770);
    const std::string said = as({kNobody, {kNobody, kGroup}}, [] {
        ::umask(077);
        const std::string used = useRoot();
        const UniqueFd pid(openRunFile(runDir() / "kvd.pid", O_RDWR | O_CLOEXEC));
        return pid ? used : "no run file";
    });
    EXPECT_EQ(said, "accepted");
    EXPECT_EQ(modeOf(root / "run" / "windows"), mode_t(02770));
    EXPECT_EQ(modeOf(root / "run" / "kvd.pid"), mode_t(0660));
    struct stat st {};
    ASSERT_EQ(::stat((root / "run" / "windows").c_str(), &st), 0);
    // The member's primary group is kNobody; kGroup comes from the setgid bit on run/.
    EXPECT_EQ(st.st_gid, kGroup);
    // Another member opens the same run file.
    EXPECT_EQ(as({kOtherMember, {kOtherMember, kGroup}},
                 [] {
                     // A different uid opens the file the first member made, which works only
                     // through the group bits and group checked above.
                     const UniqueFd pid(openRunFile(runDir() / "kvd.pid", O_RDWR | O_CLOEXEC));
                     return std::string(pid ? "accepted" : "refused");
                 }),
              "accepted");
}

// The root a program takes, with a system root of the test's own.
class RootChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sources.home = (dir.path() / "home").string();
        sources.systemRoot = dir.path() / "system";
        // The test's own effective group is taken as the system group, so the test counts as a
        // member without changing users or needing root.
        const group* mine = ::getgrgid(::getegid());
        ASSERT_NE(mine, nullptr);
        sources.systemGroup = mine->gr_name;
        fs::create_directories(sources.systemRoot);
        // 02770 with the setgid bit is the set-up form that the spoiling cases below undo one at a
        // time.
        ASSERT_EQ(::chmod(sources.systemRoot.c_str(), 02770), 0);
    }
    fs::path ownRoot() const { return fs::path(sources.home) / ".local" / "state" / "korvalen"; }

    test::TempMachineRoot dir;
    RootSources sources;
};

TEST_F(RootChoiceTest, KorvalenRootThenTheUsersOwnThenTheSystemsForAMember) {
    // Nothing else is set and ~/.local/state/korvalen does not exist yet.
    EXPECT_EQ(chooseRoot(sources), sources.systemRoot) << "no root of one's own: the system's";

    sources.envRoot = (dir.path() / "elsewhere").string();
    EXPECT_EQ(chooseRoot(sources), dir.path() / "elsewhere") << "KORVALEN_ROOT first";
    sources.envRoot.clear();

    sources.stateHome = (dir.path() / "state").string();
    // A state home counts only once korvalen exists under it.
    EXPECT_EQ(chooseRoot(sources), sources.systemRoot);
    fs::create_directories(dir.path() / "state" / "korvalen");
    EXPECT_EQ(chooseRoot(sources), dir.path() / "state" / "korvalen") << "XDG_STATE_HOME's root";
    sources.stateHome.clear();

    fs::create_directories(ownRoot());
    // Once the user's own root exists under HOME, it wins over the system root.
    EXPECT_EQ(chooseRoot(sources), ownRoot()) << "one's own root, once it exists";
}

TEST_F(RootChoiceTest, TheSystemRootOnlyWhenSetUpAndForItsGroup) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"not setgid", [&] { ::chmod(sources.systemRoot.c_str(), 0770); }},
        {"not there", [&] { fs::remove(sources.systemRoot); }},
        {"a link to a set-up root",
         [&] {
             // The real directory keeps its setgid bit, so only the link differs from a set-up
             // root.
             fs::rename(sources.systemRoot, dir.path() / "real");
             fs::create_directory_symlink(dir.path() / "real", sources.systemRoot);
         }},
        {"of a group we are not in", [&] { sources.systemGroup = "korvalen-no-such-group"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        // Each spoiled system root is passed over for the user's own root, even though that does
        // not exist.
        EXPECT_EQ(chooseRoot(sources), ownRoot());
        // The error_code forms keep cleanup from throwing when there is nothing to remove.
        std::error_code ec;
        fs::remove(sources.systemRoot, ec);
        fs::remove_all(dir.path() / "real", ec);
        // Restores every field of sources, the group included, and recreates the system directory
        // for the next case.
        SetUp();
    }
    sources.home.clear();
    EXPECT_EQ(chooseRoot(sources), sources.systemRoot) << "no HOME needed for the system root";
}

}  // namespace
}  // namespace kv::machine
