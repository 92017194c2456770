/*
 * Starts and stops the programs an end-to-end test runs: touchsim controllers and one kvd, each a
 * ChildProcess owned by the harness. kvd's JSON log is read back to see what it did. A test
 * usually starts the controllers, then kvd, then waits for log lines such as kReady.
 */
#include "tests/support/kvd_harness.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "platform/machine/machine_root.h"
#include "tests/support/com1_reg.h"

namespace kv::test {

void installAsRunScriptDoes() {
    std::string out;
    EXPECT_EQ(runProgram(binDir() / "kvreg", {"install"}, out), 0) << "kvreg install: " << out;
    // This overload of runProgram feeds kCom1Reg to kvreg's standard input, with "-" as the file
    // argument, and keeps the two output streams apart.
    const ProgramResult imported = runProgram("kvreg", {"import", "-"}, kCom1Reg);
    EXPECT_EQ(imported.exitCode, 0) << "kvreg import scripts/com1.reg: " << imported.out << imported.err;
}

KvdHarness::KvdHarness(const std::filesystem::path& dir, const std::filesystem::path& logFile)
    : outDir_(dir), logFile_(logFile.empty() ? dir / "kvd.log" : logFile) {}

KvdHarness::~KvdHarness() {
    if (kvd_) {
        // Each program gets SIGTERM and is then waited for within ChildProcess::wait's default
        // 30-second limit.
        kvd_->signal(SIGTERM);
        kvd_->wait();
    }
    for (auto& s : sims_) {
        s->signal(SIGTERM);
        s->wait();
    }
}

ChildProcess& KvdHarness::startTouchsim(const std::string& model, int com,
                                        const std::vector<std::string>& extra) {
    auto link = machine::comLink(com);
    // A link left from an earlier run is removed before touchsim is given that path.
    std::filesystem::remove(link);
    std::vector<std::string> args{"--model", model, "--link", link.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Output files are numbered by start order: touchsim0.out, touchsim1.out and so on.
    auto out = outDir_ / ("touchsim" + std::to_string(sims_.size()) + ".out");
    // Each ChildProcess lives on the heap, so the reference returned stays valid as sims_ grows.
    sims_.push_back(std::make_unique<ChildProcess>(binDir() / "touchsim", args, out));
    auto& sim = *sims_.back();
    // The text "touchsim " in its output counts as up; the reference is returned even when this
    // wait fails.
    EXPECT_TRUE(waitFor([&] { return sim.output().find("touchsim ") != std::string::npos; })) << sim.output();
    return sim;
}

void KvdHarness::unplugTouchsim(ChildProcess& sim, int com) {
    std::filesystem::remove(machine::comLink(com));
    sim.signal(SIGKILL);
    sim.wait();
}

ChildProcess& KvdHarness::startKvd(const std::vector<std::string>& args, const ChildExtras& extras) {
    std::vector<std::string> all{"--log", logFile_.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto given = [&](const char* option) {
        return std::find(args.begin(), args.end(), option) != args.end();
    };
    // "--pointer none" is added only when args hold neither --pointer nor --uinput.
    if (!given("--pointer") && !given("--uinput")) all.insert(all.end(), {"--pointer", "none"});
    // Starting again replaces kvd_, destroying the previous kvd's ChildProcess.
    kvd_ = std::make_unique<ChildProcess>(binDir() / "kvd", all, outDir_ / "kvd.out", extras);
    return *kvd_;
}

bool KvdHarness::startKvdReady(const std::vector<std::string>& args) {
    startKvd(args);
    const bool ready = waitForLog(kReady);
    EXPECT_TRUE(ready) << log();
    return ready;
}

bool KvdHarness::startSession(const std::vector<std::string>& kvdArgs) {
    startTouchsim("3509", 1);
    return startKvdReady(kvdArgs);
}

int KvdHarness::logCount(const std::string& text) const {
    std::string l = log();
    int n = 0;
    // Matches may overlap, because the search resumes one character past each one: "aa" counts 2
    // in "aaa".
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
}

bool KvdHarness::waitForLog(const std::string& text, int count) {
    return waitFor([&] { return logCount(text) >= count; });
}

bool KvdHarness::controllerShows(ChildProcess& sim, const std::string& text) {
    // The output file keeps earlier replies, so text already shown by an earlier "regs" also
    // counts.
    sim.send("regs");
    return waitFor([&] { return sim.output().find(text) != std::string::npos; });
}

int KvdHarness::kvctl(const std::vector<std::string>& args, std::string& out) {
    // kvd binds the device file only after its first load: a request before "ready" finds no socket.
    if (kvd_ && kvd_->running()) waitForLog(kReady);
    return runProgram(binDir() / "kvctl", args, out);
}

}  // namespace kv::test
