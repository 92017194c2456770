// touchsim --link against what may already stand at the path: only nothing, a dangling link or a
// link to a pseudo-terminal is replaced, and that comes back when touchsim ends unless it named a
// pseudo-terminal (whose number is whichever terminal gets it next); anything else is refused with
// exit status 2 and left exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// What stands at a path, to compare before and after.
struct Standing {
    fs::file_type type = fs::file_type::not_found;
    std::string linkTarget;  // for a link
    std::string content;     // for a regular file
    bool operator==(const Standing&) const = default;
};

void PrintTo(const Standing& s, std::ostream* os) {
    *os << "type " << int(s.type) << " target '" << s.linkTarget << "' content '" << s.content << "'";
}

Standing standingAt(const fs::path& p) {
    Standing s;
    std::error_code ec;
    s.type = fs::symlink_status(p, ec).type();
    if (s.type == fs::file_type::symlink) s.linkTarget = fs::read_symlink(p, ec).string();
    if (s.type == fs::file_type::regular) s.content = readFile(p);
    return s;
}

// A pseudo-terminal of the test's own, as another touchsim would hold one.
class OtherPty {
public:
    OtherPty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) name_ = ptsname(master_);
    }
    ~OtherPty() {
        if (master_ >= 0) close(master_);
    }
    const std::string& name() const { return name_; }

private:
    int master_ = -1;
    std::string name_;
};

struct LinkCase {
    const char* name;
    // Puts something at path (or nothing); dir is a scratch folder beside it.
    std::function<void(const fs::path& path, const fs::path& dir, const std::string& otherPty)> prepare;
    bool accepted;
    bool putBack = true;  // what stood there comes back at the end (else nothing is left)
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class TouchsimLink : public ::testing::TestWithParam<LinkCase> {
protected:
    TempMachineRoot root;
    OtherPty otherPty;
};

TEST_P(TouchsimLink, ReplacesOnlyWhatIsNobodysAndPutsItBack) {
    const LinkCase& c = GetParam();
    ASSERT_FALSE(otherPty.name().empty());
    const fs::path dir = root.path();
    const fs::path link = dir / "com1";
    c.prepare(link, dir, otherPty.name());
    const Standing before = standingAt(link);

    ChildProcess sim(binDir() / "touchsim", {"--model", "3509", "--link", link.string()},
                     dir / "touchsim.out");
    if (!c.accepted) {
        EXPECT_EQ(sim.wait(), 2) << sim.output();
        const std::string out = sim.output();
        EXPECT_EQ(out.rfind("touchsim: refused: " + link.string(), 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(standingAt(link), before);
        for (const auto& e : fs::directory_iterator(dir))  // no leftover of an attempt
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        return;
    }
    ASSERT_TRUE(waitFor([&] { return sim.output().find("touchsim 3509") != std::string::npos; }))
        << sim.output();
    const Standing running = standingAt(link);
    EXPECT_EQ(running.type, fs::file_type::symlink);
    EXPECT_EQ(running.linkTarget.rfind("/dev/pts/", 0), 0u) << running.linkTarget;
    EXPECT_NE(running.linkTarget, otherPty.name());
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(), 0) << sim.output();
    EXPECT_EQ(standingAt(link), c.putBack ? before : Standing{});
}

void nothing(const fs::path&, const fs::path&, const std::string&) {}

INSTANTIATE_TEST_SUITE_P(
    WhatStandsThere, TouchsimLink,
    ::testing::Values(
        LinkCase{"RegularFile",
                 [](const fs::path& p, const fs::path&, const std::string&) {
                     std::ofstream(p) << "the user's notes";
                 },
                 false},
        LinkCase{"Fifo",
                 [](const fs::path& p, const fs::path&, const std::string&) { mkfifo(p.c_str(), 0600); },
                 false},
        LinkCase{"Folder",
                 [](const fs::path& p, const fs::path&, const std::string&) { fs::create_directory(p); },
                 false},
        LinkCase{"LinkToADeviceThatIsNoPty",
                 [](const fs::path& p, const fs::path&, const std::string&) {
                     fs::create_symlink("/dev/null", p);
                 },
                 false},
        LinkCase{"LinkToAFile",
                 [](const fs::path& p, const fs::path& dir, const std::string&) {
                     std::ofstream(dir / "real-port") << "x";
                     fs::create_symlink("real-port", p);
                 },
                 false},
        LinkCase{"Absent", nothing, true},
        LinkCase{"DanglingLink",
                 [](const fs::path& p, const fs::path& dir, const std::string&) {
                     fs::create_symlink(dir / "unplugged-adapter", p);
                 },
                 true},
        LinkCase{
            "LinkToAnotherPty",
            [](const fs::path& p, const fs::path&, const std::string& pty) { fs::create_symlink(pty, p); },
            true, false},
        LinkCase{"DanglingLinkToAPtyNumber",
                 [](const fs::path& p, const fs::path&, const std::string&) {
                     fs::create_symlink("/dev/pts/999999", p);
                 },
                 true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
