// kvd and the programs it only talks to: window owners that stop reading or end, callers that
// register a window and close the device at once, a sound server that never answers, the log file
// moved away. The host goes on serving requests and touches through each; what it gives up is said
// once in its log.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/devfile/socket_path.h"
#include "tests/support/device_file_peer.h"
#include "tests/support/kvd_fixture.h"
#include "tests/support/registered_windows.h"
#include "tests/support/seam_guard.h"

using namespace kv;
using namespace kv::test;

namespace {

// One touch, in and out, as touchsim plays it: down, two moves, up.
void touch(ChildProcess& sim) {
    sim.send("down 100 100");
    sim.send("move 110 110");
    sim.send("move 120 120");
    sim.send("up");
}

// The releases the driver counted (code 12's last counter), or -1 when kvctl failed.
int releases(KvdHarness& kvd) {
    std::string out;
    if (kvd.kvctl({"12"}, out) != 0) return -1;
    const size_t at = out.find("out ");
    if (at == std::string::npos || out.size() < at + 4 + 32) return -1;
    const std::string hex = out.substr(at + 4 + 24, 8);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint32_t(std::stoul(hex.substr(size_t(i) * 2, 2), nullptr, 16));
    return int(v);
}

// A listener standing in for SideKey or the monitor: kvwin listen, its window given to the driver
// with code (open, request, close) unless code is null.
struct Listener {
    Listener(const std::filesystem::path& root, const std::string& name, const char* code)
        : process(binDir() / "kvwin", arguments(name, code), root / (name + ".out")) {
        hwnd = waitForWindow("TStandIn", name.c_str());
    }
    ~Listener() {
        process.signal(SIGCONT);
        process.signal(SIGTERM);
        process.wait();
    }
    int received(uint32_t msg) const {
        const std::string out = process.output(), line = std::to_string(msg) + " 0 0\n";
        int n = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
        return n;
    }
    static std::vector<std::string> arguments(const std::string& name, const char* code) {
        std::vector<std::string> args{"listen", "TStandIn", name};
        if (code) args.insert(args.end(), {"--register", code});
        return args;
    }
    ChildProcess process;
    win32::HWND hwnd = 0;
};

class KvdPeerTest : public KvdTest {
protected:
    // The window's 4-byte record as kvctl takes it and kvd logs it.
    static std::string record(win32::HWND hwnd) {
        char handle[16];
        std::snprintf(handle, sizeof handle, "%02x%02x%02x%02x", hwnd & 0xFF, (hwnd >> 8) & 0xFF,
                      (hwnd >> 16) & 0xFF, hwnd >> 24);
        return handle;
    }
    std::string registered(win32::HWND hwnd, const char* code) {
        return std::string(R"({"kind":"request","code":)") + code + R"(,"in":")" + record(hwnd) +
               R"(","status":0})";
    }
};

// A registration and what the driver posts to it for one touch: 1471 at each touch with the
// touch sound on; 1469 when an armed right click was used.
struct RegistrationCase {
    const char* code;
    uint32_t message;
    std::vector<std::vector<std::string>> beforeEachTouch;  // kvctl requests
};

const RegistrationCase kRegistrationCases[] = {
    {"11", 1471, {{"7", "01"}, {"6", "010000"}, {"13", "00"}}},
    {"8", 1469, {{"5"}}},
};

// As a Windows program registers: kvctl opens the device, sends code 8 or 11, closes it. The
// window stays the driver's: each touch brings its message.
TEST_F(KvdPeerTest, AWindowRegisteredOnAClosedConnectionGetsItsMessages) {
    auto& sim = startTouchsim("3509", 1);
    ASSERT_TRUE(startKvdReady());
    for (const auto& c : kRegistrationCases) {
        SCOPED_TRACE(c.code);
        Listener window(root_.path(), std::string("caller ") + c.code, nullptr);
        const std::string close = R"({"kind":"close")";
        const int closes = logCount(close);
        std::string out;
        ASSERT_EQ(kvctl({c.code, record(window.hwnd)}, out), 0) << out;
        ASSERT_TRUE(waitForLog(close, closes + 1)) << log();
        for (int n = 1; n <= 2; ++n) {
            for (const auto& args : c.beforeEachTouch) ASSERT_EQ(kvctl(args, out), 0) << out;
            const int before = releases(*this);
            touch(sim);
            ASSERT_TRUE(waitFor([&] { return releases(*this) == before + 1; }));
            EXPECT_TRUE(waitFor([&] { return window.received(c.message) == n; }))
                << window.process.output() << log();
        }
    }
}

// The last registration wins, whether or not the one before is still running; a window whose
// program has ended is forgotten at the first post that finds it gone, said once in the log.
TEST_F(KvdPeerTest, TheLastRegistrationWinsAndAWindowThatWentIsForgottenOnce) {
    auto& sim = startTouchsim("3509", 1);
    ASSERT_TRUE(startKvdReady({"--vmd-version", "0300"}));  // the direct path uses 1469 at once
    for (const auto& c : kRegistrationCases) {
        SCOPED_TRACE(c.code);
        auto touchOnce = [&] {
            std::string out;
            for (const auto& args : c.beforeEachTouch) ASSERT_EQ(kvctl(args, out), 0) << out;
            const int before = releases(*this);
            touch(sim);
            ASSERT_TRUE(waitFor([&] { return releases(*this) == before + 1; }));
        };
        Listener first(root_.path(), std::string("first ") + c.code, c.code);
        ASSERT_TRUE(waitForLog(registered(first.hwnd, c.code))) << log();
        win32::HWND secondHwnd = 0;
        {
            Listener second(root_.path(), std::string("second ") + c.code, c.code);
            secondHwnd = second.hwnd;
            ASSERT_TRUE(waitForLog(registered(second.hwnd, c.code))) << log();
            touchOnce();
            EXPECT_TRUE(waitFor([&] { return second.received(c.message) == 1; })) << second.process.output();
        }
        // The second window has gone: the driver still holds it, the first one is not given back.
        const std::string forgotten = std::string(R"({"kind":"registration","event":"forgotten","code":)") +
                                      c.code + R"(,"window":)" + std::to_string(secondHwnd);
        EXPECT_EQ(logCount(forgotten), 0) << log();
        touchOnce();
        ASSERT_TRUE(waitForLog(forgotten)) << log();
        touchOnce();
        EXPECT_EQ(logCount(forgotten), 1) << log();
        EXPECT_EQ(first.received(c.message), 0) << first.process.output();
        // Given again, the first window hears the next touch.
        std::string out;
        ASSERT_EQ(kvctl({c.code, record(first.hwnd)}, out), 0) << out;
        touchOnce();
        EXPECT_TRUE(waitFor([&] { return first.received(c.message) == 1; }))
            << first.process.output() << log();
    }
}

TEST_F(KvdPeerTest, AStoppedMonitorLosesMessagesButHoldsUpNothing) {
    auto& sim = startTouchsim("3509", 1);
    ASSERT_TRUE(startKvdReady());
    Listener monitor(root_.path(), "monitor", "11");
    ASSERT_TRUE(waitForLog(registered(monitor.hwnd, "11"))) << log();
    std::string out;
    for (std::vector<std::string> args : {std::vector<std::string>{"7", "01"}, {"6", "010000"}, {"13", "00"}})
        ASSERT_EQ(kvctl(args, out), 0) << out;
    monitor.process.signal(SIGSTOP);
    // Far more touches than a window's queue holds.
    constexpr int kTouches = 40;
    for (int i = 0; i < kTouches; ++i) touch(sim);
    ASSERT_TRUE(waitFor([&] { return releases(*this) == kTouches; })) << log();
    EXPECT_TRUE(waitForLog(R"("kind":"message","event":"lost","hwnd":)" + std::to_string(monitor.hwnd)));
    EXPECT_EQ(logCount(R"("event":"lost")"), 1) << "once per window";
    // Back to reading: the next message gets through and says how many were lost.
    monitor.process.signal(SIGCONT);
    ASSERT_TRUE(waitFor([&] { return monitor.received(1471) > 0; }));
    touch(sim);
    EXPECT_TRUE(waitForLog(R"("kind":"message","event":"resumed","hwnd":)" + std::to_string(monitor.hwnd)))
        << log();
}

// A sound server that takes the connection and never says a word.
class SilentSoundServer {
public:
    explicit SilentSoundServer(const std::filesystem::path& path) : path_(path) {
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ok_ = fd_ && ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd_.get(), 64) == 0;
    }
    ~SilentSoundServer() { ::unlink(path_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::filesystem::path path_;
    UniqueFd fd_;
    bool ok_ = false;
};

TEST_F(KvdPeerTest, AHungSoundServerDropsSoundsButHoldsUpNothing) {
    const auto socketPath = root_.path() / "pulse-native";
    SilentSoundServer server(socketPath);
    ASSERT_TRUE(server.ok());
    EnvGuard record("KV_SOUND_RECORD", nullptr);
    EnvGuard display("DISPLAY", nullptr);
    const std::string pulse = "unix:" + socketPath.string();
    EnvGuard pulseServer("PULSE_SERVER", pulse.c_str());
    auto& sim = startTouchsim("3509", 1);
    ASSERT_TRUE(startKvdReady());
    std::string out;
    // The long beep: the driver rings the bell itself at each touch.
    for (std::vector<std::string> args : {std::vector<std::string>{"7", "01"}, {"6", "010000"}, {"13", "01"}})
        ASSERT_EQ(kvctl(args, out), 0) << out;
    constexpr int kTouches = 12;
    for (int i = 0; i < kTouches; ++i) touch(sim);
    ASSERT_TRUE(waitFor([&] { return releases(*this) == kTouches; })) << log();
    EXPECT_EQ(logCount(R"({"kind":"bell"})"), kTouches);
    EXPECT_TRUE(waitForLog(R"({"kind":"sound","event":"dropped")")) << log();
    // Once per stretch of drops: a later stretch (the server tried again after it gave up on a
    // slow machine) follows a "resumed".
    EXPECT_LE(logCount(R"({"kind":"sound","event":"dropped")"),
              logCount(R"({"kind":"sound","event":"resumed")") + 1)
        << log();
    // Its sound thread still waits for the server: the stop is not held up by it.
    kvd_->signal(SIGTERM);
    EXPECT_EQ(kvd_->wait(), 0);
}

TEST_F(KvdPeerTest, TheLogFileIsRotatedAtItsBoundAndReopenedOnHangUp) {
    auto& sim = startTouchsim("3509", 1);
    startKvd({"--log-max", "4096"});
    ASSERT_TRUE(waitForLog(kReady)) << log();
    const std::filesystem::path rotated = logFile_.string() + ".1";
    for (int i = 0; i < 20 && !std::filesystem::exists(rotated); ++i) {
        touch(sim);
        ASSERT_TRUE(waitFor([&] { return releases(*this) == i + 1; }));
    }
    ASSERT_TRUE(std::filesystem::exists(rotated));
    EXPECT_LE(std::filesystem::file_size(rotated), 4096u);
    EXPECT_LE(std::filesystem::file_size(logFile_), 4096u);
    // logrotate moves the file away and sends SIGHUP: kvd writes on in a new file at the path.
    const std::filesystem::path moved = logFile_.string() + ".moved";
    std::filesystem::rename(logFile_, moved);
    kvd_->signal(SIGHUP);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(logFile_); }));
    EXPECT_TRUE(waitForLog(R"({"kind":"restart"})")) << log();
    EXPECT_EQ(readFile(moved).find(R"({"kind":"restart"})"), std::string::npos);
}

// A link or a FIFO put at the log path (by another user, at a shared path): kvd writes nothing
// through it and does not wait on it; it says so in one line and serves the device file without
// its file, and once the path is clear again SIGHUP opens a file there that begins with the count.
TEST_F(KvdPeerTest, ALinkOrFifoAtTheLogPathIsRefusedInOneLineAndKvdGoesOn) {
    struct Case {
        const char* what;
        void (*plant)(const std::filesystem::path& log, const std::filesystem::path& victim);
        const char* says;
    } cases[] = {
        {"a link to another file",
         [](const std::filesystem::path& log, const std::filesystem::path& victim) {
             std::filesystem::create_symlink(victim, log);
         },
         "it is a symbolic link"},
        {"a FIFO",
         [](const std::filesystem::path& log, const std::filesystem::path&) { mkfifo(log.c_str(), 0666); },
         "it is a FIFO"},
    };
    startTouchsim("3509", 1);
    const std::filesystem::path victim = outDir_ / "victim";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        { std::ofstream(victim) << "kept\n"; }
        c.plant(logFile_, victim);
        auto& kvd = startKvd();
        // It serves (asked directly: what is at the log path is no log to wait on).
        ASSERT_TRUE(waitFor([&] {
            std::string out;
            return runProgram(binDir() / "kvctl", {"12"}, out) == 0;
        })) << kvd.output();
        const std::string refusal = "kvd: refused the log " + logFile_.string() + ": " + c.says;
        EXPECT_NE(kvd.output().find(refusal), std::string::npos) << kvd.output();
        EXPECT_EQ(kvd.output().find(refusal), kvd.output().rfind(refusal)) << kvd.output();
        EXPECT_EQ(readFile(victim), "kept\n");

        std::filesystem::remove(logFile_);
        kvd.signal(SIGHUP);
        EXPECT_TRUE(waitForLog(R"({"kind":"restart"})")) << log();
        EXPECT_EQ(log().rfind(R"({"kind":"log","event":"dropped","lines":)", 0), 0u) << log();
        kvd.signal(SIGTERM);
        EXPECT_EQ(kvd.wait(), 0);
        std::filesystem::remove(logFile_);
    }
}

// The disk under the log fills up and is freed again (a small tmpfs of the test's own mount
// namespace, which kvd shares): no half line, no line glued onto another, and the lines that did
// not fit are counted in the file once it takes lines again.
TEST_F(KvdPeerTest, AFullDiskCostsWholeLinesAndTheirCountIsLogged) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::filesystem::path disk = outDir_ / "disk";
    std::filesystem::create_directory(disk);
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << std::strerror(errno);
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    { std::ofstream(disk / "filler") << std::string(56 * 1024, 'x'); }
    logFile_ = disk / "kvd.log";
    auto& sim = startTouchsim("3509", 1);
    auto& kvd = startKvd();
    ASSERT_TRUE(waitForLog(kReady)) << kvd.output();
    const std::string full = "kvd: cannot write the log " + logFile_.string() + ": No space left on device";
    for (int i = 0; i < 200 && kvd.output().find(full) == std::string::npos; ++i) {
        touch(sim);
        ASSERT_TRUE(waitFor([&] { return releases(*this) == i + 1; }));
    }
    ASSERT_NE(kvd.output().find(full), std::string::npos) << kvd.output();

    std::filesystem::remove(disk / "filler");
    const int before = releases(*this);
    touch(sim);
    ASSERT_TRUE(waitFor([&] { return releases(*this) == before + 1; }));
    EXPECT_TRUE(waitForLog(R"({"kind":"log","event":"dropped","lines":)")) << log();
    const std::string text = log();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // One object per line: it starts as every line does, ends whole, and holds no other.
        EXPECT_EQ(line.rfind(R"({"kind":")", 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
        EXPECT_EQ(line.find(R"({"kind":")", 1), std::string::npos) << line;
    }
    kvd.signal(SIGTERM);
    EXPECT_EQ(kvd.wait(), 0);
}

// Another user connecting over and over: the first refusals of each 10 s are a line each, the
// rest one line with their count; the user's own requests are served all along.
TEST_F(KvdPeerTest, AStrangersFloodIsAFewLinesAndACount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    ASSERT_TRUE(startSession());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(strangerConnection(devfile::hostSocketPath()), 0);
    EXPECT_GE(releases(*this), 0);
    EXPECT_TRUE(waitForLog(R"({"kind":"refused","repeated":15,"seconds":10})")) << log();
    EXPECT_EQ(logCount(R"({"kind":"refused","uid":65534,)"), 5) << log();
}

}  // namespace
