// Every tool's command line, run as built: --help, --version, a usage error, and failures that
// exit 1 with one line naming what failed and why.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/temp_root.h"

namespace kv {
namespace {

// These are the tools run by the command-line tests; kDocumented below adds programs whose only
// check here is their manual page.
const std::vector<std::string> kTools = {
    "kvd",      "kvctl", "kvreg", "kvwin", "touchsim",
#ifdef KV_HAS_KVDETECT  // built with the panel
    "kvdetect",
#endif
};
// Every program with a manual page that lists its options.
const std::vector<std::string> kDocumented = {
    "kvd",      "kvctl",   "kvreg",     "kvwin", "touchsim",
#ifdef KV_HAS_KVDETECT
    "kvdetect", "sidekey", "kvmonitor",
#endif
};

// Counts newlines, so a one-line message ending in a newline gives 1 and a message without one
// gives 0.
size_t lines(const std::string& text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

TEST(ToolCommandLine, HelpVersionAndUsageErrors) {
    test::TempMachineRoot root;
    for (const auto& tool : kTools) {
        SCOPED_TRACE(tool);
        auto help = test::runProgram(tool, {"--help"});
        EXPECT_EQ(help.exitCode, 0);
        // rfind from position 0 is a prefix test: it returns 0 only when the output starts with
        // the text.
        EXPECT_EQ(help.out.rfind("usage: " + tool + " ", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");

        auto version = test::runProgram(tool, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        // KV_VERSION is a string literal macro, joined to the literals around it at compile time.
        EXPECT_EQ(version.out, tool + " (Korvalen) " KV_VERSION "\n");

        auto bad = test::runProgram(tool, {"--no-such-option"});
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_EQ(bad.out, "");
        // The usage error must print exactly the text --help prints, the machine root line
        // included.
        EXPECT_EQ(bad.err, help.out) << "a usage error shows the usage on standard error";
    }
}

// What a program's --help offers, as its manual page must show it: every option ("--name") and
// every command word ("kvreg port", "kvwin listen").
std::set<std::string> helpWords(const std::string& tool, const std::string& help) {
    // --help and --version are seeded because the usage text need not list them, yet the manual
    // page must show them.
    std::set<std::string> words{"--help", "--version"};
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it)
        words.insert(it->str());
    // Example: for kvreg, "kvreg port" in the help adds the word "port", and the option pattern
    // turns "--log FILE" into "--log".
    const std::regex command(tool + " ([a-z]+)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), command); it != std::sregex_iterator();
         ++it)
        words.insert((*it)[1].str());
    return words;
}

TEST(ToolCommandLine, ManualPageShowsEveryOptionOfTheHelp) {
    for (const auto& tool : kDocumented) {
        SCOPED_TRACE(tool);
        std::ifstream in(std::string(KV_SOURCE_DIR "/docs/man/") + tool + ".1");
        ASSERT_TRUE(in) << "no manual page";
        std::string page((std::istreambuf_iterator<char>(in)), {});
        // The page's text as man shows it: "\-" is a minus, font changes are no text.
        page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
        page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
        for (const std::string& word : helpWords(tool, test::runProgram(tool, {"--help"}).out))
            EXPECT_NE(page.find(word), std::string::npos) << word << " is not in docs/man/" << tool << ".1";
    }
}

struct Failure {
    std::string tool;
    std::vector<std::string> args;
    int exitCode;
    std::string errStart;  // "" when the program must succeed silently on standard error
};

// Each case runs the tool once with its arguments, then checks the status, the start of standard
// error and its line count.
TEST(ToolCommandLine, FailuresNameWhatAndWhy) {
    test::TempMachineRoot root;
    const std::string missing = (root.path() / "no-such-dir" / "file").string();
    const std::vector<Failure> cases = {
        {"kvreg", {"import", missing}, 1, "kvreg: cannot read " + missing + ": No such file or directory\n"},
        {"kvreg", {"export", "HKEY_NOWHERE\\x"}, 1, "kvreg: unknown hive in 'HKEY_NOWHERE\\x'\n"},
        {"kvreg", {"install", "--everything"}, 2, "usage: kvreg "},
        {"kvd",
         {"--log", missing},
         1,
         "kvd: cannot write the log " + missing + ": No such file or directory\n"},
        {"kvwin",
         {"find", "TNoForm", "Nothing"},
         1,
         "kvwin: no window of class \"TNoForm\" with caption \"Nothing\"\n"},
        {"kvwin", {"post", "TNoForm", "Nothing", "1135"}, 1, "kvwin: no window of class \"TNoForm\""},
        {"kvwin", {"post", "TNoForm", "Nothing", "eleven"}, 2, "usage: kvwin "},
        {"kvctl", {}, 2, "usage: kvctl "},
        {"kvctl", {"9", "xyz"}, 2, "usage: kvctl "},
        {"touchsim",
         {"--model", "3509", "--link", (root.path() / "l").string(), "--script", missing},
         1,
         "touchsim: cannot read " + missing + ": No such file or directory\n"},
        {"touchsim", {"--model", "9999", "--link", (root.path() / "l").string()}, 2, "usage: touchsim "},
        {"touchsim", {"--check", "down 512 20", "up", "wait 100"}, 0, ""},
        {"touchsim", {"--check", "down 512 20", "jump 1 2"}, 1, "touchsim: \"jump 1 2\": "},
        {"touchsim", {"--check", "down 2000 20"}, 1, "touchsim: \"down 2000 20\": "},
        {"touchsim", {"--check"}, 2, "usage: touchsim "},
        {"touchsim", {"--check", "--"}, 2, "usage: touchsim "},
        {"touchsim", {"--check", "--", "--version"}, 1, "touchsim: \"--version\": "},
    };
    for (const auto& c : cases) {
        std::string command = c.tool;
        for (const auto& a : c.args) command += " " + a;
        SCOPED_TRACE(command);
        auto r = test::runProgram(c.tool, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // An empty errStart matches any output here, so the check below is what keeps such a case
        // silent.
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
        // Only exit status 1 needs one line: a usage error, with status 2, prints the whole usage.
        if (c.exitCode == 1) {
            EXPECT_EQ(lines(r.err), 1u) << "one line: " << r.err;
        }
        if (c.errStart.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
}

// A failure below main keeps its error number all the way to the program's one line.
TEST(ToolCommandLine, KvdNamesThePidFileItCannotHoldAndWhy) {
    test::TempMachineRoot root;
    // A directory where the pid file belongs makes kvd fail to hold it, with EISDIR.
    std::filesystem::create_directories(root.path() / "run" / "kvd.pid");
    // owner_all replaces the permissions of run with read, write and search for the owner alone.
    std::filesystem::permissions(root.path() / "run", std::filesystem::perms::owner_all);
    auto r = test::runProgram("kvd", {"--log", (root.path() / "kvd.log").string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("kvd: cannot hold ", 0), 0u) << r.err;
    // The message must end in the path and strerror's text for EISDIR, which shows the error
    // number came through unchanged.
    EXPECT_NE(r.err.find("kvd.pid: Is a directory\n"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
}

}  // namespace
}  // namespace kv
