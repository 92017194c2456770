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

#include "platform/testsupport/temp_root.h"
#include "platform/testsupport/unsafe_roots.h"

namespace kv::machine {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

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
        setenv("KORVALEN_ROOT", root.c_str(), 1);
    }
    test::TempMachineRoot dir;
    fs::path root;
};

TEST_F(MachineRootTest, AnUnsafeRootIsRefusedWithTheFixAndNothingIsCreatedInIt) {
    const test::OtherUser other;
    // Each case makes the root it names.
    std::vector<test::UnsafeRoot> cases;
    for (const test::UnsafeRoot& c : test::writableRoots())
        cases.push_back({c.what, [spoil = c.spoil](const fs::path& r) { fs::create_directory(r), spoil(r); },
                         c.needsOtherUser, c.fix});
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
    for (const test::UnsafeRoot& c : cases) {
        SCOPED_TRACE(c.what);
        if (!test::canPlay(c, other)) continue;
        c.spoil(root);
        for (auto use : {&existingRoot, &ensureRoot}) {
            const std::string error = rootError([&] { use(); });
            EXPECT_NE(error.find(c.fix), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        }
        std::error_code ec;
        EXPECT_FALSE(fs::exists(root / "run", ec));
        fs::remove_all(root, ec);
        fs::remove_all(root.string() + ".mine", ec);
    }
}

TEST_F(MachineRootTest, AMissingRootIsNotCreatedByLooking) {
    const std::string error = rootError([] { existingRoot(); });
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    EXPECT_NE(error.find("kvreg install"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(MachineRootTest, NewFoldersArePrivateWhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0777)}) {
        SCOPED_TRACE(mask);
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
    fs::create_symlink(victim, pid);
    EXPECT_EQ(openRunFile(pid, O_RDWR | O_CLOEXEC), -1);
    EXPECT_EQ(errno, ELOOP);
    fs::remove(pid);
    ::mkfifo(pid.c_str(), 0600);
    EXPECT_EQ(openRunFile(pid, O_WRONLY | O_CLOEXEC), -1) << "a FIFO is no pid file";
    fs::remove(pid);

    const mode_t previous = ::umask(0);
    const int fd = openRunFile(pid, O_RDWR | O_CLOEXEC);
    ::umask(previous);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(modeOf(pid), mode_t(0600));
    const int again = openRunFile(pid, O_RDWR | O_CLOEXEC);
    EXPECT_GE(again, 0) << "an existing file of ours opens";
    ::close(again);
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

}  // namespace
}  // namespace kv::machine
