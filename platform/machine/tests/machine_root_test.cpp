// The machine root is used only when it is the user's own and nobody else can change it; what
// the programs create there is private whatever the umask; files in run/ are never reached
// through a link.
#include "platform/machine/machine_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"
#include "tests/support/unsafe_roots.h"

namespace kv::machine {
namespace {

namespace fs = std::filesystem;

// lstat reads the link itself rather than its target, and 07777 keeps the permission and special
// bits but not the file type.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Gives the RootError text, or "accepted" when nothing is thrown; any other exception passes on to
// the test.
std::string rootError(const std::function<void()>& use) {
    try {
        use();
    } catch (const RootError& e) {
        return e.what();
    }
    return "accepted";
}

class MachineRootTest : public ::testing::Test {
protected:
    // A root inside the temporary folder, so that the temporary folder itself stays ours.
    void SetUp() override {
        root = dir.path() / "root";
        // Every test starts with KORVALEN_ROOT naming a root that does not exist yet.
        setenv("KORVALEN_ROOT", root.c_str(), 1);
    }
    test::TempMachineRoot dir;
    fs::path root;
};

TEST_F(MachineRootTest, AnUnsafeRootIsRefusedWithTheFixAndNothingIsCreatedInIt) {
    const test::OtherUser other;
    // Each case makes the root it names.
    std::vector<test::UnsafeRoot> cases;
    // Each writable-root case is given a root folder before its own change; the comma runs
    // create_directory before spoil.
    for (const test::UnsafeRoot& c : test::writableRoots())
        cases.push_back({c.what, [spoil = c.spoil](const fs::path& r) { fs::create_directory(r), spoil(r); },
                         c.needsOtherUser, c.fix});
    // A dangling link is our own and is followed, but its target is the end of a link, so it is
    // not created even by ensureRoot and the ENOENT after a link gives the own-folder message.
    // Another user's link as the root itself gives "not by you" rather than "reached through".
    const test::UnsafeRoot more[] = {
        {"a file", [](const fs::path& r) { std::ofstream(r) << "x"; }, false, "is not a folder"},
        {"a dangling link", [](const fs::path& r) { fs::create_symlink(r.string() + ".gone", r); }, false,
         "point KORVALEN_ROOT at a folder of your own"},
        {"another user's folder",
         [&](const fs::path& r) {
             fs::create_directory(r);
             ::chmod(r.c_str(), 0700);
             (void)!::chown(r.c_str(), *other.uid(), gid_t(-1));
         },
         true, "not to you"},
        {"another user's link to our folder",
         [&](const fs::path& r) {
             fs::create_directory(r.string() + ".mine");
             ::chmod((r.string() + ".mine").c_str(), 0700);
             fs::create_symlink(r.string() + ".mine", r);
             (void)!::lchown(r.c_str(), *other.uid(), gid_t(-1));
         },
         true, "not by you"},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    std::vector<std::string> notPlayed;
    for (const test::UnsafeRoot& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that canPlay turns down are gathered in notPlayed and reported together as a skip
        // at the end, after the other cases have run.
        if (!test::canPlay(c, other, notPlayed)) continue;
        c.spoil(root);
        // Both the read-only call and the creating call must refuse with the same expected text,
        // so creating gives no way past a refused root.
        for (auto use : {&existingRoot, &ensureRoot}) {
            const std::string error = rootError([&] { use(); });
            EXPECT_NE(error.find(c.fix), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        }
        std::error_code ec;
        // run/ not existing shows the refusal happened before anything was created in the root.
        EXPECT_FALSE(fs::exists(root / "run", ec));
        // Both the root and a .mine target are removed so the next case starts from nothing.
        fs::remove_all(root, ec);
        fs::remove_all(root.string() + ".mine", ec);
    }
    if (!notPlayed.empty()) GTEST_SKIP() << test::skipReason(notPlayed);
}

// The way to the root and the folders it holds are checked as sudo checks a path: every folder
// from / belongs to root or the user and only they can write it (a sticky folder excepted), and no
// link on the way is another user's.
TEST_F(MachineRootTest, TheWayToTheRootAndItsFoldersAreChecked) {
    const test::OtherUser other;
    const fs::path parent = dir.path() / "parent";
    // lchown changes the link itself when p is one, so the other user owns the link rather than
    // its target; the result is ignored.
    const auto giveAway = [&](const fs::path& p) { (void)!::lchown(p.c_str(), *other.uid(), gid_t(-1)); };
    // The parent is set to 0700 too, so only the change a case makes can get it refused.
    const auto makeRoot = [&](const fs::path& r) {
        fs::create_directories(r);
        ::chmod(r.c_str(), 0700);
        ::chmod(r.parent_path().c_str(), 0700);
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path& root)> spoil;  // root = parent/root
        bool needsOtherUser;
        const char* fix;  // "" when the root is accepted
    } cases[] = {
        {"a parent folder others can write",
         [&](const fs::path& r) { makeRoot(r), ::chmod(parent.c_str(), 0777); }, false,
         "which group or others can write: run chmod go-w"},
        {"a parent folder the group can write",
         [&](const fs::path& r) { makeRoot(r), ::chmod(parent.c_str(), 0770); }, false,
         "which group or others can write"},
        {"a sticky parent folder, as /tmp",
         [&](const fs::path& r) { makeRoot(r), ::chmod(parent.c_str(), 01777); }, false, ""},
        {"a parent folder of another user", [&](const fs::path& r) { makeRoot(r), giveAway(parent); }, true,
         "which belongs to"},
        {"another user's link in a parent folder",
         [&](const fs::path& r) {
             // parent is made a link to elsewhere, which holds the root, so the walk follows it
             // with names still to come and gives "is reached through the link".
             makeRoot(dir.path() / "elsewhere" / "root");
             fs::create_symlink(dir.path() / "elsewhere", parent);
             giveAway(parent);
             (void)r;
         },
         true, "is reached through the link"},
        {"our own link in a parent folder",
         [&](const fs::path&) {
             makeRoot(dir.path() / "elsewhere" / "root");
             fs::create_symlink(dir.path() / "elsewhere", parent);
         },
         false, ""},
        {"run/ linked into a folder others can write",
         [&](const fs::path& r) {
             // The root passes; only run/, a link into a folder anyone can write, is refused, with
             // the wording checkHeldFolder uses for a link.
             makeRoot(r);
             fs::create_directory(dir.path() / "open");
             ::chmod((dir.path() / "open").c_str(), 0777);
             fs::create_symlink(dir.path() / "open", r / "run");
         },
         false, "is a link"},
        {"another user's link as run/",
         [&](const fs::path& r) {
             makeRoot(r);
             fs::create_directory(dir.path() / "his");
             fs::create_symlink(dir.path() / "his", r / "run");
             giveAway(r / "run");
         },
         true, "is a link (made by user"},
        {"run/ others can write",
         [&](const fs::path& r) {
             // makeRoot on run/ sets both run/ and the root to 0700; then run/ alone is opened to
             // others' writes.
             makeRoot(r / "run");
             ::chmod((r / "run").c_str(), 0733);
         },
         false, "run chmod go-w"},
        {"dosdevices/ of another user",
         [&](const fs::path& r) {
             makeRoot(r / "dosdevices");
             giveAway(r / "dosdevices");
         },
         true, "belongs to"},
        {"windows/ as a file",
         [&](const fs::path& r) {
             makeRoot(r);
             std::ofstream(r / "windows") << "x";
         },
         false, "is not a folder"},
    };
    std::vector<std::string> notPlayed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsOtherUser && !other.uid()) {
            notPlayed.emplace_back(c.what);
            continue;
        }
        const fs::path r = parent / "root";
        // Every case points at parent/root.
        setenv("KORVALEN_ROOT", r.c_str(), 1);
        c.spoil(r);
        for (auto use : {&existingRoot, &ensureRoot}) {
            const std::string error = rootError([&] { use(); });
            // An empty expected text means both calls must accept the root.
            if (!*c.fix) {
                EXPECT_EQ(error, "accepted");
                continue;
            }
            EXPECT_NE(error.find(c.fix), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        }
        std::error_code ec;
        // Each folder is set to 0700 before removal so that none left unreadable or unwritable
        // stops it; errors, such as a folder given to another user, are only collected in ec.
        for (const fs::path& p :
             {parent, dir.path() / "elsewhere", dir.path() / "open", dir.path() / "his"}) {
            ::chmod(p.c_str(), 0700);
            fs::remove_all(p, ec);
        }
    }
    if (!notPlayed.empty()) GTEST_SKIP() << test::skipReason(notPlayed);
}

// Once checked, the root is held: a folder swapped in at its path (or at run/) later is not the one
// reached; what is in run/ and dosdevices/ is reached through the folders as checked.
TEST_F(MachineRootTest, ARootSwappedAfterTheCheckChangesNothing) {
    ensureRoot();
    // The COM1 link is made while the first root is in place, and it resolves to /dev/null.
    fs::create_symlink("/dev/null", comLink(1));
    ASSERT_EQ(comDevice("COM1"), fs::path("/dev/null"));
    // Someone moves the root away and puts his own in its place.
    fs::rename(root, dir.path() / "moved");
    fs::create_directories(root / "run");
    fs::create_directories(root / "dosdevices");
    fs::create_symlink("/dev/zero", root / "dosdevices" / "com1");
    // Still /dev/null: the moved root, held by descriptor, is read and not the one now at the
    // path.
    EXPECT_EQ(comDevice("COM1"), fs::path("/dev/null"));
    // The pid file is made in the moved run/, not in the new one at the path.
    EXPECT_TRUE(openRunFile(runDir() / "kvd.pid", O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fs::exists(dir.path() / "moved" / "run" / "kvd.pid"));
    EXPECT_FALSE(fs::exists(root / "run" / "kvd.pid"));
    const fs::path held = heldPath("run", "KV.VXD");
    // rfind with position 0 is a starts-with test: the path goes through the held descriptor under
    // /proc/self/fd.
    EXPECT_EQ(held.string().rfind("/proc/self/fd/", 0), 0u) << held;
    EXPECT_TRUE(fs::equivalent(held.parent_path(), dir.path() / "moved" / "run"));
}

// However the root is spelled, the root itself is what is checked as the root.
TEST_F(MachineRootTest, ATrailingSlashOrDotChangesNothing) {
    // A root anyone can write must be refused under each spelling below, so none of them lets the
    // root escape the checks.
    fs::create_directory(root);
    ::chmod(root.c_str(), 0777);
    for (const std::string& spelling : {root.string() + "/", root.string() + "/.", root.string() + "//"}) {
        setenv("KORVALEN_ROOT", spelling.c_str(), 1);
        EXPECT_NE(rootError([] { existingRoot(); }).find("chmod go-w"), std::string::npos) << spelling;
    }
}

TEST_F(MachineRootTest, AMissingRootIsNotCreatedByLooking) {
    // Without creation the missing root gives ENOENT with no link followed, hence "does not exist"
    // and the install hint; the root must not be made.
    const std::string error = rootError([] { existingRoot(); });
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    EXPECT_NE(error.find("kvreg install"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(root));
}

// A root that is missing is made only below folders that passed the checks: a way refused
// anywhere leaves no folder behind (another user's link would otherwise have us make a folder
// where he points, and a folder others can write would get ours).
TEST_F(MachineRootTest, AMissingRootUnderARefusedWayIsNeverMade) {
    const test::OtherUser other;
    const fs::path parent = dir.path() / "parent", elsewhere = dir.path() / "elsewhere";
    // Three names below parent, so ensureRoot must make a, b and root after the folders above
    // pass.
    const fs::path r = parent / "a" / "b" / "root";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        bool needsOtherUser;
        const char* fix;   // "" when the root is made
        fs::path watched;  // the folder that must stay empty when refused
    } cases[] = {
        {"a folder above that others can write",
         [&] { fs::create_directory(parent), ::chmod(parent.c_str(), 0777); }, false,
         "which group or others can write", parent},
        {"another user's link above",
         [&] {
             fs::create_directory(elsewhere), ::chmod(elsewhere.c_str(), 0700);
             fs::create_symlink(elsewhere, parent);
             (void)!::lchown(parent.c_str(), *other.uid(), gid_t(-1));
         },
         true, "is reached through the link", elsewhere},
        {"our own link above, to nothing", [&] { fs::create_symlink(elsewhere, parent); }, false,
         "cannot reach machine root", dir.path()},
        {"our own link above",
         [&] { fs::create_directory(elsewhere), fs::create_symlink(elsewhere, parent); }, false, "",
         elsewhere},
    };
    std::vector<std::string> notPlayed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsOtherUser && !other.uid()) {
            notPlayed.emplace_back(c.what);
            continue;
        }
        setenv("KORVALEN_ROOT", r.c_str(), 1);
        c.spoil();
        std::vector<fs::path> before;
        // The watched folder's entries are taken before the call and compared after it for a
        // refused case.
        for (const auto& e : fs::directory_iterator(c.watched)) before.push_back(e.path());
        const std::string error = rootError([] { ensureRoot(); });
        if (*c.fix) {
            EXPECT_NE(error.find(c.fix), std::string::npos) << error;
            std::vector<fs::path> after;
            for (const auto& e : fs::directory_iterator(c.watched)) after.push_back(e.path());
            EXPECT_EQ(after, before) << "nothing made";
        } else {
            EXPECT_EQ(error, "accepted");
            // For the accepted link, the folders are made under the link's target, each
            // owner-only.
            for (const fs::path& p : {elsewhere / "a", elsewhere / "a" / "b", elsewhere / "a" / "b" / "root"})
                EXPECT_EQ(modeOf(p), mode_t(0700)) << p;
        }
        std::error_code ec;
        for (const fs::path& p : {parent, elsewhere}) {
            ::chmod(p.c_str(), 0700);
            fs::remove_all(p, ec);
        }
    }
    if (!notPlayed.empty()) GTEST_SKIP() << test::skipReason(notPlayed);
}

TEST_F(MachineRootTest, NewFoldersArePrivateWhateverTheUmask) {
    // Umasks 0, 022 and 0777: the folders made must be 0700 under each, and the root made must
    // then pass the read-only check.
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0777)}) {
        SCOPED_TRACE(mask);
        // The umask is restored straight after ensureRoot, so the checks and removal below run
        // under the previous one.
        const mode_t previous = ::umask(mask);
        setenv("KORVALEN_ROOT", (root / "deeper" / "root").c_str(), 1);
        const fs::path made = ensureRoot();
        ::umask(previous);
        for (const fs::path& p : {root, root / "deeper", made, made / "run", made / "dosdevices",
                                  made / "windows", made / "windows" / "Cursors"})
            EXPECT_EQ(modeOf(p), mode_t(0700)) << p;
        EXPECT_NO_THROW(existingRoot());
        fs::remove_all(root);
    }
}

TEST_F(MachineRootTest, RunFilesAreNeverReachedThroughALink) {
    ensureRoot();
    const fs::path victim = dir.path() / "victim";
    std::ofstream(victim) << "keep";
    const fs::path pid = runDir() / "kvd.pid";
    // kvd.pid is a link to victim; opening it must fail with ELOOP instead of reaching victim.
    fs::create_symlink(victim, pid);
    EXPECT_FALSE(openRunFile(pid, O_RDWR | O_CLOEXEC));
    EXPECT_EQ(errno, ELOOP);
    fs::remove(pid);
    ::mkfifo(pid.c_str(), 0600);
    EXPECT_FALSE(openRunFile(pid, O_WRONLY | O_CLOEXEC)) << "a FIFO is no pid file";
    fs::remove(pid);

    // With umask 0 the new pid file must still come out 0600.
    const mode_t previous = ::umask(0);
    const bool made = bool(openRunFile(pid, O_RDWR | O_CLOEXEC));
    ::umask(previous);
    ASSERT_TRUE(made);
    EXPECT_EQ(modeOf(pid), mode_t(0600));
    EXPECT_TRUE(openRunFile(pid, O_RDWR | O_CLOEXEC)) << "an existing file of ours opens";
    // victim still reading "keep" shows it was never opened for writing through the link.
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

}  // namespace
}  // namespace kv::machine
