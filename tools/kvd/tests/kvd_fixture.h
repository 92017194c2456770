#pragma once
// A machine root with the Korvalen key installed, touchsim controllers on its COM links and a
// kvd started from KV_BIN_DIR, for end-to-end tests.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry_store.h"
#include "platform/testsupport/temp_root.h"
#include "tools/kvd/tests/child_process.h"

namespace kv::test {

// Lines and parts of lines of kvd's JSON log that the tests wait for.
inline const std::string kReady = R"("kind":"ready")";
inline const std::string kInitSuccess = R"({"kind":"init","result":"Success"})";
inline const std::string kInitFail = R"({"kind":"init","result":"Fail"})";
inline const std::string kOpened = R"("event":"opened","com":"COM1")";
inline const std::string kClosed = R"("event":"closed","com":"COM1")";

class KvdTest : public ::testing::Test {
protected:
    KvdTest();
    ~KvdTest() override;

public:  // also for the steps that tables of cases hand the fixture

    // "Port"/"IRQ" as the control panel stores them (most significant byte first).
    void setPort(uint16_t port, uint16_t irq);
    std::optional<registry::Value> korvalenValue(const std::string& name);
    std::string korvalenText(const std::string& name);

    ChildProcess& startTouchsim(const std::string& model, int com, const std::vector<std::string>& extra = {});
    // Pulls the controller's plug: touchsim is killed outright. Its COM link goes first, as a
    // device's node goes with the device: left behind, it would name whatever pty a test running
    // in parallel opens next, and kvd, which retries the link, would take over that line.
    void unplugTouchsim(ChildProcess& sim, int com);
    ChildProcess& startKvd(const std::vector<std::string>& args = {});
    std::string log() const { return readFile(logFile_); }
    // Waits until the log holds text count times.
    bool waitForLog(const std::string& text, int count = 1);
    int logCount(const std::string& text) const;
    // Runs kvctl; returns its exit status, output in out.
    int kvctl(const std::vector<std::string>& args, std::string& out);

    TempMachineRoot root_;
    std::filesystem::path logFile_;
    std::unique_ptr<ChildProcess> kvd_;
    std::vector<std::unique_ptr<ChildProcess>> sims_;
};

}  // namespace kv::test
