#pragma once
// The driver host and its controllers as built, for tests that run them: touchsim processes on
// the machine root's COM links, kvd started from KV_BIN_DIR with its JSON log in a file, and the
// log lines the tests wait for. The machine root itself is the test's own.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace kv::test {

// Lines and parts of lines of kvd's JSON log that the tests wait for.
inline const std::string kReady = R"("kind":"ready")";
inline const std::string kInitSuccess = R"({"kind":"init","result":"Success"})";
inline const std::string kInitFail = R"({"kind":"init","result":"Fail"})";
inline const std::string kOpened = R"("event":"opened","com":"COM1")";
inline const std::string kClosed = R"("event":"closed","com":"COM1")";

// The machine root as scripts/run.sh sets it up: kvreg install, and the controller on COM1
// (scripts/com1.reg). Failures are reported to the running test.
void installAsRunScriptDoes();

class KvdHarness {
public:
    // The programs' output goes to dir; kvd's log to logFile (dir/kvd.log when empty).
    explicit KvdHarness(const std::filesystem::path& dir, const std::filesystem::path& logFile = {});
    // Stops kvd first, then the controllers.
    ~KvdHarness();
    KvdHarness(const KvdHarness&) = delete;
    KvdHarness& operator=(const KvdHarness&) = delete;

    // touchsim playing model on COM com; returns once it is up.
    ChildProcess& startTouchsim(const std::string& model, int com,
                                const std::vector<std::string>& extra = {});
    // Pulls the controller's plug: touchsim is killed outright. Its COM link goes first, as a
    // device's node goes with the device: left behind, it would name whatever pty a test running
    // in parallel opens next, and kvd, which retries the link, would take over that line.
    void unplugTouchsim(ChildProcess& sim, int com);
    // kvd with its log in logFile_; touches stay in the log unless args ask for a desktop pointer
    // (never the user's own).
    ChildProcess& startKvd(const std::vector<std::string>& args = {}, const ChildExtras& extras = {});
    // startKvd, then waits for kvd to be ready; false (reported) when it does not get there.
    bool startKvdReady(const std::vector<std::string>& args = {});
    // A 3509 on COM1 and kvd, as a user's session has them; false (reported) when kvd does not
    // get ready.
    bool startSession(const std::vector<std::string>& kvdArgs = {});

    std::string log() const { return readFile(logFile_); }
    // Waits until the log holds text count times.
    bool waitForLog(const std::string& text, int count = 1);
    int logCount(const std::string& text) const;
    // Asks a controller for its registers ("regs": "40=.. 50=.. ...") until its output shows text.
    static bool controllerShows(ChildProcess& sim, const std::string& text);
    // Runs kvctl; returns its exit status, output in out.
    int kvctl(const std::vector<std::string>& args, std::string& out);

    std::filesystem::path outDir_;
    std::filesystem::path logFile_;
    std::unique_ptr<ChildProcess> kvd_;
    std::vector<std::unique_ptr<ChildProcess>> sims_;
};

}  // namespace kv::test
