// kvd with touchsim on a pseudo-terminal, end to end.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "common/value_names.h"
#include "platform/devfile/device_file.h"
#include "platform/devfile/frame.h"
#include "platform/devfile/socket_backend.h"
#include "platform/machine/machine_root.h"
#include "platform/winmsg/window_messages.h"
#include "tests/support/device_file_peer.h"
#include "tests/support/kvd_fixture.h"
#include "tests/support/registered_windows.h"

using namespace kv;
using namespace kv::test;

namespace {

// The lines of the log with the given kind, in order.
std::vector<std::string> linesOfKind(const std::string& log, const std::string& kind) {
    // Collects each log line whose JSON object starts with the given kind, in log order, from the
    // tag up to the end of that line.
    std::vector<std::string> lines;
    // The closing quote in the tag keeps one kind from matching a longer kind that merely starts
    // with it.
    std::string tag = "{\"kind\":\"" + kind + "\"";
    size_t at = 0;
    while ((at = log.find(tag, at)) != std::string::npos) {
        size_t end = log.find('\n', at);
        // If the last line has no newline, end is npos and substr takes the rest of the log; the
        // next find from npos then ends the loop.
        lines.push_back(log.substr(at, end - at));
        at = end;
    }
    return lines;
}

}  // namespace

TEST_F(KvdTest, InitialisationFinds3509At19200AndWritesTheRegistry) {
    auto& sim = startTouchsim("3509", 1, {"--firmware", "1A2B"});
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    EXPECT_EQ(logCount(kInitSuccess), 1) << log();
    EXPECT_EQ(korvalenText(reg::kVxdInit), "Success");
    EXPECT_EQ(korvalenText(reg::kChipType), "3509");
    EXPECT_EQ(korvalenText(reg::kChipBaudRate), "19200");
    EXPECT_EQ(korvalenText(reg::kVxdVersion), "3.1.01");
    // The "--firmware 1A2B" given to touchsim comes back as two raw bytes, 0x1A then 0x2B.
    EXPECT_EQ(korvalenValue(reg::kFirmwareDriverSpelling)->data, std::vector<uint8_t>({0x1A, 0x2B}));
    sim.send("regs");
    EXPECT_TRUE(waitFor([&] {
        // touchsim prints its registers only when asked, so the test polls its output until the
        // line from kvd's initialisation shows up.
        return sim.output().find("regs 03=FF 13=FF 40=03 50=03 60=FC 70=FC 80=00") != std::string::npos;
    })) << sim.output();
}

TEST_F(KvdTest, SlowControllerIsFoundAt9600) {
    startTouchsim("3507", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    EXPECT_EQ(korvalenText(reg::kChipType), "3507");
    EXPECT_EQ(korvalenText(reg::kChipBaudRate), "9600");
    EXPECT_EQ(logCount(kInitSuccess), 1);
}

TEST_F(KvdTest, SilentControllerLeavesTheInitialisationFailed) {
    auto& sim = startTouchsim("3509", 1);
    sim.send("silent on");
    sim.send("regs");  // answered once the silent line has been taken
    // Waiting for the regs reply proves touchsim has taken "silent on" before kvd starts probing,
    // so kvd never sees an answer.
    ASSERT_TRUE(waitFor([&] { return sim.output().find("regs") != std::string::npos; }));
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    EXPECT_EQ(logCount(kInitFail), 1) << log();
    EXPECT_EQ(korvalenText(reg::kChipType), "Unknow");
    EXPECT_EQ(korvalenText(reg::kVxdInit), "Fail");
    // With initialisation failed no firmware is asked for, so the value is absent rather than
    // empty.
    EXPECT_EQ(korvalenValue(reg::kFirmwareDriverSpelling), std::nullopt);  // no firmware query
}

TEST_F(KvdTest, TouchOnTheEventPathThenRawPointCountersAndAnUnknownCode) {
    auto& sim = startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    sim.send("down 256 512");
    sim.send("move 272 528");
    sim.send("up");
    // The flags 4 line is the last of the touch, so once it is in the log all four event lines are
    // there to compare.
    ASSERT_TRUE(waitForLog(R"({"kind":"event","flags":4,)")) << log();
    // Each touchsim coordinate appears multiplied by 64: 256 becomes 16384, 512 becomes 32768, and
    // 272, 528 become 17408, 33792; the flags 4 line carries 0, 0.
    std::vector<std::string> expected{
        R"({"kind":"event","flags":32769,"x":16384,"y":32768})",
        R"({"kind":"event","flags":2,"x":16384,"y":32768})",
        R"({"kind":"event","flags":32769,"x":17408,"y":33792})",
        R"({"kind":"event","flags":4,"x":0,"y":0})",
    };
    EXPECT_EQ(linesOfKind(log(), "event"), expected) << log();
    EXPECT_TRUE(linesOfKind(log(), "post").empty());

    std::string out;
    EXPECT_EQ(kvctl({"9"}, out), 0);
    EXPECT_EQ(out, "status 0\nout 01100210\n");
    EXPECT_EQ(kvctl({"12"}, out), 0);
    // Request 12's counters after one touch: the last eight bytes are two little-endian 32-bit
    // counts of 1 each, 01000000 01000000.
    EXPECT_EQ(out, "status 0\nout 00000000000000000100000001000000\n");
    EXPECT_EQ(kvctl({"14"}, out), 0);
    // Code 14 is not one kvd serves: the reply still starts with "status " but not with status 0,
    // and the request is logged with empty input.
    EXPECT_NE(out.rfind("status 0\n", 0), 0u) << out;
    EXPECT_EQ(out.rfind("status ", 0), 0u) << out;
    EXPECT_TRUE(waitForLog(R"({"kind":"request","code":14,"in":"","status":)"));
}

TEST_F(KvdTest, TouchOnTheDirectPathWithAnOlderMouseDevice) {
    auto& sim = startTouchsim("3509", 1);
    startKvd({"--vmd-version", "0300"});
    ASSERT_TRUE(waitForLog(kReady)) << log();
    sim.send("down 256 512");
    sim.send("move 272 528");
    sim.send("up");
    ASSERT_TRUE(waitFor([&] { return linesOfKind(log(), "post").size() >= 3; })) << log();
    // Only the move, the second point of the touch, posts buttons 32; the down posts the first
    // point with buttons 0 and the up releases at the last point.
    std::vector<std::string> expected{
        R"({"kind":"post","x":16384,"y":32768,"buttons":0})",
        R"({"kind":"post","x":17408,"y":33792,"buttons":32})",
        R"({"kind":"post","x":17408,"y":33792,"buttons":0})",
    };
    EXPECT_EQ(linesOfKind(log(), "post"), expected) << log();
    // With --vmd-version 0300 touches go only through post lines, the opposite of the event-path
    // test above.
    EXPECT_TRUE(linesOfKind(log(), "event").empty());
}

TEST_F(KvdTest, RequestsAreLoggedAndSoundRingsTheBell) {
    auto& sim = startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    std::string out;
    // Request 13 with 01 and no registered window makes the touch ring the bell; the notify-window
    // test sends 00 instead and gets a posted message.
    ASSERT_EQ(kvctl({"7", "01"}, out), 0);
    ASSERT_EQ(kvctl({"13", "01"}, out), 0);
    ASSERT_EQ(kvctl({"6", "010000"}, out), 0);
    // Only request 7 is checked here; each request line records its code, hex input and status.
    EXPECT_TRUE(waitForLog(R"({"kind":"request","code":7,"in":"01","status":0})"));
    sim.send("down 10 10");
    EXPECT_TRUE(waitForLog(R"({"kind":"bell"})")) << log();
}

TEST_F(KvdTest, TouchSoundIsPostedToTheNotifyWindow) {
    auto& sim = startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    // The window is the driver's for as long as the listener keeps the handle that gave it.
    ChildProcess listener(binDir() / "kvwin", {"listen", "TNotifyForm", "Touch Sound", "--register", "11"},
                          root_.path() / "kvwin.out");
    win32::HWND hwnd = 0;
    ASSERT_TRUE((hwnd = kv::test::waitForWindow("TNotifyForm", "Touch Sound")) != 0);
    // Waiting for request 11 in the log makes sure the window is registered before the sound
    // requests below are sent.
    ASSERT_TRUE(waitForLog(R"({"kind":"request","code":11,)")) << log();
    std::string out;
    for (std::vector<std::string> args : {std::vector<std::string>{"7", "01"}, {"6", "010000"}, {"13", "00"}})
        ASSERT_EQ(kvctl(args, out), 0) << out;
    sim.send("down 10 10");
    // kvd logs message 1471 as delivered to the very hwnd the listener created; the listener's own
    // output below confirms it arrived.
    EXPECT_TRUE(
        waitForLog(R"({"kind":"message","hwnd":)" + std::to_string(hwnd) + R"(,"msg":1471,"delivered":1})"))
        << log();
    EXPECT_TRUE(waitFor([&] { return listener.output().find("1471 0 0") != std::string::npos; }))
        << listener.output();
    listener.signal(SIGTERM);
    listener.wait();
}

TEST_F(KvdTest, HangUpRestartsAndTakesTheNewPort) {
    startTouchsim("3509", 1);
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    startTouchsim("3507", 2);
    // Port 0x2F8 with IRQ 3 is written to the registry before the hang-up, and the log check below
    // shows kvd opens it as COM2 with the 3507 behind it.
    setPort(0x2F8, 3);
    kvd.signal(SIGHUP);
    // Waiting for the second success line makes sure the re-initialisation after SIGHUP has
    // finished before its results are checked.
    ASSERT_TRUE(waitForLog(kInitSuccess, 2)) << log();
    EXPECT_EQ(logCount(R"({"kind":"restart"})"), 1);
    EXPECT_EQ(logCount(R"("event":"opened","com":"COM2")"), 1) << log();
    EXPECT_EQ(korvalenText(reg::kChipType), "3507");
    EXPECT_TRUE(kvd.running());
}

TEST_F(KvdTest, UnplugAndReplugOfTheController) {
    // A pointer, not a reference, because the second startTouchsim below replaces the simulator
    // the test talks to.
    auto* sim = &startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    sim->signal(SIGTERM);
    // Waiting for touchsim to exit makes sure its end of the line is gone before kvd's closed
    // event is expected.
    sim->wait();
    ASSERT_TRUE(waitForLog(R"("event":"closed","com":"COM1")")) << log();
    // Requests are still answered while the line is gone.
    std::string out;
    EXPECT_EQ(kvctl({"12"}, out), 0);
    EXPECT_EQ(out.rfind("status 0\n", 0), 0u);

    sim = &startTouchsim("3509", 1);
    // The count is 2 because the first opened line from start-up is still in the log.
    ASSERT_TRUE(waitForLog(R"("event":"opened","com":"COM1")", 2)) << log();
    // The controller came back with empty registers: kvd initialises it on its own.
    ASSERT_TRUE(waitForLog(kInitSuccess, 2)) << log();
    sim->send("down 100 200");
    // The same times-64 scaling as elsewhere: 100, 200 become 6400, 12800.
    EXPECT_TRUE(waitForLog(R"({"kind":"event","flags":32769,"x":6400,"y":12800})")) << log();
}

TEST_F(KvdTest, ControllerPluggedInAfterStart) {
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    EXPECT_EQ(logCount(kInitFail), 1) << log();
    // With no touchsim yet, COM1 does not exist, so start-up both fails the initialisation and
    // reports the port unavailable.
    EXPECT_EQ(logCount(R"("event":"unavailable","com":"COM1")"), 1) << log();
    startTouchsim("3509", 1);
    ASSERT_TRUE(waitForLog(R"("event":"opened","com":"COM1")")) << log();
    EXPECT_TRUE(waitForLog(kInitSuccess)) << log();  // with no request from anyone
    EXPECT_EQ(korvalenText(reg::kChipType), "3509");
}

TEST_F(KvdTest, TwoClientsAtOnce) {
    startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    using namespace kv::win32;
    HANDLE a = CreateFileA(kDriverDevicePath, 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, 0);
    HANDLE b = CreateFileA(kDriverDevicePath, 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, 0);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    uint8_t on = 1, stats[20] = {}, raw[10] = {};
    EXPECT_TRUE(DeviceIoControl(a, 7, &on, 1, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(DeviceIoControl(b, 12, nullptr, 0, stats, sizeof stats, nullptr, nullptr));
    EXPECT_TRUE(DeviceIoControl(a, 9, nullptr, 0, raw, sizeof raw, nullptr, nullptr));
    std::string out;
    // kvctl is a third connection made while a and b are still open.
    EXPECT_EQ(kvctl({"12"}, out), 0);  // a third one while both stay open
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(DeviceIoControl(b, 12, nullptr, 0, stats, sizeof stats, nullptr, nullptr));
    EXPECT_TRUE(CloseHandle(b));
    // Three closes, a, b and kvctl's, are logged after CloseHandle returns, so the count is polled
    // instead of read once.
    EXPECT_TRUE(waitFor([&] { return linesOfKind(log(), "close").size() == 3; })) << log();
    EXPECT_EQ(linesOfKind(log(), "open").size(), 3u);
}

TEST_F(KvdTest, MalformedFramesCloseOnlyThatConnection) {
    startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    using namespace kv::win32;
    HANDLE good = CreateFileA(kDriverDevicePath, 0, 0, nullptr, OPEN_EXISTING, 0, 0);
    ASSERT_NE(good, INVALID_HANDLE_VALUE);

    // One frame that is not a request at all, and one request frame declaring a payload one byte
    // over kMaxPayload.
    std::vector<std::vector<uint8_t>> garbage{
        {'G', 'E', 'T', ' ', '/', '\n'},
        devfile::encodeRequest({12, {}, devfile::kMaxPayload + 1}),
    };
    for (auto& g : garbage) {
        const UniqueFd fd = connectTo(devfile::hostSocketPath());
        ASSERT_TRUE(fd);
        ASSERT_EQ(send(fd.get(), g.data(), g.size(), MSG_NOSIGNAL), ssize_t(g.size()));
        // The open reply, then the host closes the connection.
        EXPECT_EQ(readUntilClosed(fd.get()).size(), devfile::kReplyHeaderSize);
    }
    // Both bad frames are logged, each as one malformed line.
    EXPECT_EQ(logCount(R"({"kind":"malformed")"), 2);
    uint8_t stats[16];
    // The connection opened before the garbage still serves request 12, so only the bad
    // connections were closed.
    EXPECT_TRUE(DeviceIoControl(good, 12, nullptr, 0, stats, sizeof stats, nullptr, nullptr));
    CloseHandle(good);
}

TEST_F(KvdTest, StrangerIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    // strangerConnection returns 0 when the host closes without sending the open reply.
    EXPECT_EQ(strangerConnection(devfile::hostSocketPath()), 0);  // closed without an open reply
    EXPECT_TRUE(waitForLog(R"({"kind":"refused","uid":65534)")) << log();
}

TEST_F(KvdTest, LoadWithoutPortAndIrqFails) {
    auto store = registry::RegistryStore::openDefault();
    store.deleteValue(registry::Hive::LocalMachine, reg::kKorvalenKey, reg::kPort);
    store.deleteValue(registry::Hive::LocalMachine, reg::kKorvalenKey, reg::kIrq);
    auto& kvd = startKvd();
    // Without Port and IRQ in the registry kvd exits with status 1 at once, naming both values,
    // and records the initialisation as failed.
    EXPECT_EQ(kvd.wait(), 1);
    EXPECT_NE(kvd.output().find("\"Port\" and \"IRQ\""), std::string::npos) << kvd.output();
    EXPECT_EQ(korvalenText(reg::kVxdInit), "Fail");
}

TEST_F(KvdTest, WithoutUinputOneWarningAndOn) {
    if (std::filesystem::exists("/dev/uinput")) GTEST_SKIP() << "this machine has /dev/uinput";
    startTouchsim("3509", 1);
    auto& kvd = startKvd({"--uinput"});
    ASSERT_TRUE(waitForLog(kReady)) << log();
    std::string out = kvd.output();
    EXPECT_NE(out.find("warning"), std::string::npos) << out;
    // find equal to rfind means "warning" occurs exactly once in kvd's output.
    EXPECT_EQ(out.find("warning"), out.rfind("warning")) << out;
    EXPECT_TRUE(kvd.running());
}

TEST_F(KvdTest, ASecondHostOnTheSameRootRefusesToStart) {
    startTouchsim("3509", 1);
    startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    std::string out;
    // The second kvd gets its own log file but the same root, and exits with 1 while the first
    // keeps running.
    EXPECT_EQ(runProgram(binDir() / "kvd", {"--log", (root_.path() / "second.log").string()}, out), 1);
    EXPECT_NE(out.find("another kvd"), std::string::npos) << out;
    EXPECT_TRUE(kvd_->running());
}

TEST_F(KvdTest, TermStopsAndRemovesPidFileAndSocket) {
    startTouchsim("3509", 1);
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << log();
    // The pid file holds the pid followed by one newline.
    EXPECT_EQ(readFile(machine::runDir() / "kvd.pid"), std::to_string(kvd.pid()) + "\n");
    kvd.signal(SIGTERM);
    EXPECT_EQ(kvd.wait(), 0);
    // The unload line is written on the way out, after SIGTERM, before the socket and pid file are
    // checked to be gone.
    EXPECT_TRUE(waitForLog(R"({"kind":"unload"})"));
    EXPECT_FALSE(std::filesystem::exists(devfile::hostSocketPath()));
    EXPECT_FALSE(std::filesystem::exists(machine::runDir() / "kvd.pid"));
}
