// The programs against machine roots they must not trust: one another user made (the README's
// /tmp/kvdemo made first by someone else), or one that group or others can write. Each program
// refuses with one line naming the fix; nothing in the root runs and no file changes. Programs
// that only read never create a root or a registry, and kvd's log stays UTF-8 whatever the root
// path holds.
#include "platform/machine/machine_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/unsafe_roots.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Everything about the tree that a program could change: type, owner, mode, size, time, target.
std::map<std::string, std::string> snapshot(const fs::path& top) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    auto note = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(p, ec).string();
        out[p.string()] = d;
    };
    note(top);
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        note(it->path());
    return out;
}

class MachineRootRefusal : public ::testing::Test {
protected:
    MachineRootRefusal() {
        root = dir.path() / "kvdemo";
        setenv("KORVALEN_ROOT", root.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }

    // A root as someone preparing it for a victim would leave it: an installation whose
    // right-click program leaves a mark when it runs, and a pid file that is a link to one of the
    // victim's files.
    void prepareRoot() {
        std::string out;
        ASSERT_EQ(runProgram(binDir() / "kvreg", {"install"}, out), 0) << out;
        const fs::path sideKey = root / "Program Files" / "Korvalen" / "SideKey.exe";
        std::ofstream(sideKey) << "#!/bin/sh\ntouch " << (dir.path() / "ran").string() << "\n";
        fs::permissions(sideKey, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        std::ofstream(victim) << "the victim's own file\n";
        fs::create_symlink(victim, root / "run" / "kvd.pid");
        std::ofstream(dir.path() / "any.reg")
            << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen]\n\"Ctrl_RightPanel\"=dword:1\n";
    }

    // A program run to its end; kills it when it has not ended in 30 s (it did not refuse).
    std::pair<int, std::string> run(const std::string& program, const std::vector<std::string>& args) {
        ChildProcess child(binDir() / program, args,
                           dir.path() / (program + std::to_string(++runs) + ".out"));
        int status = child.wait(std::chrono::seconds(30));
        if (status == -1) {
            child.signal(SIGKILL);
            child.wait();
        }
        return {status, child.output()};
    }

    TempMachineRoot dir;
    int runs = 0;
    fs::path root;
    fs::path victim = dir.path() / "victim.txt";
};

TEST_F(MachineRootRefusal, EveryProgramRefusesARootItMustNotTrust) {
    OtherUser other;
    std::vector<UnsafeRoot> cases{
        {"made by another user",
         [&](const fs::path& r) {
             (void)!::lchown(r.c_str(), *other.uid(), gid_t(-1));
             for (const auto& e : fs::recursive_directory_iterator(r))
                 (void)!::lchown(e.path().c_str(), *other.uid(), gid_t(-1));
         },
         true, "not to you: point KORVALEN_ROOT at a folder of your own"},
    };
    for (UnsafeRoot& c : writableRoots()) cases.push_back(std::move(c));
    const std::vector<std::pair<std::string, std::vector<std::string>>> programs = {
        {"kvd", {"--log", (dir.path() / "kvd.log").string()}},
        {"kvreg", {"export"}},
        {"kvreg", {"import", (dir.path() / "any.reg").string()}},
        {"kvreg", {"install"}},
        {"kvctl", {"12"}},
        {"kvwin", {"find", "TMainForm", "Korvalen Control Panel"}},
        {"kvwin", {"listen", "TSimForm", "Right Click Button"}},
        {"kvdetect", {}},
        {"sidekey", {}},
        {"kvmonitor", {"--window"}},
    };
    std::vector<std::string> notPlayed;
    for (const UnsafeRoot& c : cases) {
        SCOPED_TRACE(c.what);
        if (!canPlay(c, other, notPlayed)) continue;
        prepareRoot();
        c.spoil(root);
        const auto before = snapshot(root), victimBefore = snapshot(victim);
        for (const auto& [program, args] : programs) {
            SCOPED_TRACE(program + " " + (args.empty() ? "" : args.front()));
            auto [status, output] = run(program, args);
            EXPECT_EQ(status, 1) << output;
            EXPECT_EQ(output.rfind(program + ": machine root " + root.string(), 0), 0u) << output;
            EXPECT_NE(output.find(c.fix), std::string::npos) << output;
            EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        }
        // The control panel's start-up refuses too (its message box stays up until it is ended).
        ChildProcess tapdesk(binDir() / "tapdesk", {}, dir.path() / (std::string(c.what) + ".tapdesk.out"));
        EXPECT_TRUE(waitFor([&] {
            return tapdesk.output().find("tapdesk: machine root") != std::string::npos;
        })) << tapdesk.output();
        EXPECT_NE(tapdesk.output().find(c.fix), std::string::npos) << tapdesk.output();
        tapdesk.signal(SIGTERM);
        tapdesk.wait();

        EXPECT_EQ(snapshot(root), before) << "a file in the root changed";
        EXPECT_EQ(snapshot(victim), victimBefore) << "the victim's file changed";
        EXPECT_FALSE(fs::exists(dir.path() / "ran")) << "the root's program ran";
        EXPECT_FALSE(fs::exists(dir.path() / "kvd.log"));
        std::ifstream in(victim);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text, "the victim's own file\n");
        fs::remove_all(root);
        fs::remove(victim);
    }
    if (!notPlayed.empty()) GTEST_SKIP() << skipReason(notPlayed);
}

// The programs that only read, on a missing root: one line each, exit status 1, no root made; on
// a root without a registry the device's private driver reads nothing and makes no registry.
TEST_F(MachineRootRefusal, ReadersCreateNoRootAndNoRegistry) {
    for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"kvreg", {"export"}},
             {"kvctl", {"12"}},
             {"kvwin", {"find", "TMainForm", "Korvalen Control Panel"}}}) {
        SCOPED_TRACE(program);
        auto [status, output] = run(program, args);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find("does not exist: set it up with `kvreg install`"), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_FALSE(fs::exists(root));
    }
    // A bad command line is named as such before the root is looked at.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"post", "TMainForm", "Korvalen Control Panel"},
          std::vector<std::string>{"send", "A", "B", "eleven"}, std::vector<std::string>{"find", "A"}}) {
        auto [status, output] = run("kvwin", args);
        EXPECT_EQ(status, 2) << output;
        EXPECT_EQ(output.rfind("usage: kvwin ", 0), 0u) << output;
    }
    EXPECT_FALSE(fs::exists(root));
    // sidekey and kvmonitor only read too: without a root they end quietly.
    for (const char* program : {"sidekey", "kvmonitor"}) {
        auto [status, output] = run(program, {});
        EXPECT_EQ(status, 0) << program << ": " << output;
        EXPECT_EQ(output, "") << program;
    }
    EXPECT_FALSE(fs::exists(root));
    ChildProcess tapdesk(binDir() / "tapdesk", {}, dir.path() / "tapdesk.out");
    EXPECT_TRUE(waitFor([&] { return tapdesk.output().find("does not exist") != std::string::npos; }))
        << tapdesk.output();
    tapdesk.signal(SIGTERM);
    tapdesk.wait();
    EXPECT_FALSE(fs::exists(root));

    // On a root that exists, without kvd: the device does not open, and still nothing is created.
    machine::ensureRoot();
    auto [status, output] = run("kvctl", {"12"});
    EXPECT_EQ(status, 2) << output;
    EXPECT_NE(output.find("no driver host (kvd) serves"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(machine::registryFile()));
}

// A root path that is not UTF-8 (a Latin-1 folder name) reaches kvd's log as \u00XX escapes.
TEST_F(MachineRootRefusal, KvdLogStaysUtf8ForAnyRootPath) {
    root = dir.path() / "r\xe9sum\xe9";
    setenv("KORVALEN_ROOT", root.c_str(), 1);
    std::string out;
    ASSERT_EQ(runProgram(binDir() / "kvreg", {"install"}, out), 0) << out;
    std::ofstream(dir.path() / "com1.reg") << "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen]\n"
                                              "\"Port\"=hex:03,f8\n\"IRQ\"=hex:00,04\n";
    ASSERT_EQ(runProgram(binDir() / "kvreg", {"import", (dir.path() / "com1.reg").string()}, out), 0) << out;
    const fs::path log = dir.path() / "kvd.log";
    ChildProcess kvd(binDir() / "kvd", {"--log", log.string()}, dir.path() / "kvd.out");
    ASSERT_TRUE(waitFor([&] {
        return readFile(log).find("\"kind\":\"ready\"") != std::string::npos || !kvd.running();
    })) << kvd.output();
    kvd.signal(SIGTERM);
    EXPECT_EQ(kvd.wait(), 0) << kvd.output();
    const std::string text = readFile(log);
    EXPECT_NE(text.find("/r\\u00e9sum\\u00e9\""), std::string::npos) << text;
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
    })) << "every byte that is not UTF-8 is escaped";
}

}  // namespace
}  // namespace kv::test
