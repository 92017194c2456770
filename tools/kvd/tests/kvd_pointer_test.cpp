// kvd's touches on a desktop: the X server's pointer moved and clicked through XTEST on a virtual
// display of the test's own, and the choice of back end. The uinput devices (the absolute pointer
// and the touchscreen) are read back in the kernel lane of tests/vm/, on a kernel with uinput.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/kvd_fixture.h"
#include "tests/support/seam_guard.h"
#include "tests/support/x_screen_window.h"
#include "tests/support/xvfb_display.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace kv;
using namespace kv::test;

namespace {

bool uinputWritable(std::string& why) {
    int fd = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        why =
            std::string("/dev/uinput: ") + std::strerror(errno) + " (this machine cannot make input devices)";
        return false;
    }
    close(fd);
    return true;
}

class KvdPointerTest : public KvdTest {
protected:
    // One touch with a second point, so that the direct path presses the button too.
    void touch(ChildProcess& sim, int x, int y) {
        const std::string at = std::to_string(x) + " " + std::to_string(y);
        sim.send("down " + at);
        sim.send("move " + at);
        sim.send("up");
    }
    std::string kvdOutput() { return readFile(root_.path() / "kvd.out"); }
};

struct ClickCase {
    std::string name;
    std::vector<std::string> kvdArgs;
    std::string request;  // a kvctl request before the touch, e.g. swap on
    int button;
};

void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.name;
}

class KvdX11Click : public KvdPointerTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(KvdX11Click, TouchAtTheControllersCentreClicksTheScreensCentre) {
    XvfbDisplay display(1024, 768);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    XScreenWindow watcher(display.name());
    ASSERT_TRUE(watcher.ok());

    auto& sim = startTouchsim("3509", 1);
    std::vector<std::string> args{"--pointer", "x11"};
    args.insert(args.end(), GetParam().kvdArgs.begin(), GetParam().kvdArgs.end());
    startKvd(args);
    ASSERT_TRUE(waitForLog(kReady)) << log();
    ASSERT_EQ(logCount(kInitSuccess), 1) << log();
    EXPECT_EQ(logCount(R"("backend":"x11","display":")" + display.name() +
                       R"(","output":"","x":0,"y":0,"width":1024,"height":768)"),
              1)
        << log();
    if (!GetParam().request.empty()) {
        std::string out;
        ASSERT_EQ(kvctl({GetParam().request.substr(0, 1), GetParam().request.substr(2)}, out), 0) << out;
    }

    touch(sim, 512, 512);
    const int b = GetParam().button;
    EXPECT_EQ(watcher.next(), (XScreenWindow::Click{b, 512, 384, true}));
    EXPECT_EQ(watcher.next(), (XScreenWindow::Click{b, 512, 384, false}));
    EXPECT_EQ(watcher.pointer(), std::make_pair(512, 384));

    // A corner of the controller is a corner of the screen.
    touch(sim, 1023, 1023);
    EXPECT_EQ(watcher.next(), (XScreenWindow::Click{b, 1023, 767, true}));
    EXPECT_EQ(watcher.next(), (XScreenWindow::Click{b, 1023, 767, false}));
}

INSTANTIATE_TEST_SUITE_P(Paths, KvdX11Click,
                         ::testing::Values(ClickCase{"EventPath", {}, "", 1},
                                           ClickCase{"DirectPath", {"--vmd-version", "0300"}, "", 1},
                                           ClickCase{"EventPathSwapped", {}, "4 01", 3},
                                           ClickCase{
                                               "DirectPathSwapped", {"--vmd-version", "0300"}, "4 01", 3}),
                         [](const auto& info) { return info.param.name; });

TEST_F(KvdPointerTest, UnknownOutputIsNamedWithTheOnesThereAndRequestsAreStillServed) {
    XvfbDisplay display;
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    startTouchsim("3509", 1);
    startKvd({"--pointer", "x11", "--output", "NOPE-9"});
    ASSERT_TRUE(waitForLog(kReady)) << log();
    EXPECT_NE(kvdOutput().find("has no output NOPE-9 (it has: "), std::string::npos) << kvdOutput();
    EXPECT_EQ(logCount(R"("kind":"pointer","backend":"none","warning")"), 1) << log();
    std::string out;
    EXPECT_EQ(kvctl({"12", "--out", "16"}, out), 0) << out;
}

// The X server ends under kvd (the user logs out): kvd says so once and goes on serving.
TEST_F(KvdPointerTest, XDisplayGoneIsOneLineAndRequestsAreStillServed) {
    auto display = std::make_unique<XvfbDisplay>();
    ASSERT_TRUE(display->running()) << display->why();
    display->exportEnvironment();
    auto& sim = startTouchsim("3509", 1);
    startKvd({"--pointer", "x11"});
    ASSERT_TRUE(waitForLog(kReady)) << log();
    const std::string name = display->name();
    display.reset();

    touch(sim, 100, 100);
    ASSERT_TRUE(waitForLog(R"("kind":"event","flags":4,)")) << log();
    touch(sim, 200, 200);
    ASSERT_TRUE(waitForLog(R"("kind":"event","flags":4,)", 2)) << log();
    std::string out;
    EXPECT_EQ(kvctl({"12", "--out", "16"}, out), 0) << out;
    EXPECT_NE(out.find("out 00000000000000000200000002000000"), std::string::npos) << out;
    const std::string err = kvdOutput();
    EXPECT_EQ(err,
              "kvd: the X display " + name + " went away; touches go to the log only until it is back\n");
    EXPECT_TRUE(kvd_->running());
}

TEST_F(KvdPointerTest, OutputOptionWithoutX11IsAUsageError) {
    std::string out;
    EXPECT_EQ(runProgram(binDir() / "kvd", {"--pointer", "uinput", "--output", "HDMI-1"}, out), 2);
    EXPECT_NE(out.find("--output"), std::string::npos) << out;
    EXPECT_EQ(runProgram(binDir() / "kvd", {"--pointer", "mouse"}, out), 2);
}

// Without /dev/uinput, --pointer uinput (and its older spelling) and --pointer touchscreen say so
// in one line and kvd goes on serving the control panel.
TEST_F(KvdPointerTest, UinputMissingIsOneLineAndRequestsAreStillServed) {
    std::string why;
    if (uinputWritable(why)) GTEST_SKIP() << "/dev/uinput is writable here; the read-back test covers it";
    const std::vector<std::vector<std::string>> options = {
        {"--pointer", "uinput"}, {"--uinput"}, {"--pointer", "touchscreen"}};
    for (size_t i = 0; i < options.size(); ++i) {
        SCOPED_TRACE(options[i].back());
        std::filesystem::remove(root_.path() / "kvd.out");
        startKvd(options[i]);
        ASSERT_TRUE(waitForLog(kReady, int(i) + 1)) << log();
        const std::string err = kvdOutput();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("no uinput device: /dev/uinput: "), std::string::npos) << err;
        std::string out;
        EXPECT_EQ(kvctl({"12", "--out", "16"}, out), 0) << out;
        kvd_->signal(SIGTERM);
        EXPECT_EQ(kvd_->wait(), 0);
    }
}

// The X display ended and started again on the same number: kvd says so, goes on serving (the
// bell it rang there included), finds the display again and clicks on it.
TEST_F(KvdPointerTest, TheDisplayGoingAwayAndComingBackIsFollowed) {
    XvfbDisplay display(1024, 768);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    // No sound server: the bell is the X display's.
    const std::string noServer = "unix:" + (root_.path() / "no-sound-server").string();
    EnvGuard pulse("PULSE_SERVER", noServer.c_str());
    EnvGuard record("KV_SOUND_RECORD", nullptr);
    auto& sim = startTouchsim("3509", 1);
    startKvd({"--pointer", "x11"});
    ASSERT_TRUE(waitForLog(kReady)) << log();
    std::string out;
    for (std::vector<std::string> args : {std::vector<std::string>{"7", "01"}, {"6", "010000"}, {"13", "01"}})
        ASSERT_EQ(kvctl(args, out), 0) << out;
    int touches = 0;
    auto touchAndWait = [&](int x, int y) {
        touch(sim, x, y);
        ++touches;
        return waitForLog(R"({"kind":"bell"})", touches);
    };
    ASSERT_TRUE(touchAndWait(100, 100));
    ASSERT_TRUE(waitFor([&] {
        return touchAndWait(100, 100) &&
               logCount(R"({"kind":"sound","event":"backend","backend":"x11"})") == 1;
    })) << log();

    display.stop();
    ASSERT_TRUE(waitForLog(R"("event":"lost","display":")" + display.name())) << log();
    // The bell rung on the display that went: a log line, no end.
    ASSERT_TRUE(waitFor([&] {
        return touchAndWait(200, 200) &&
               logCount(R"({"kind":"sound","event":"backend","backend":"log"})") == 1;
    })) << log();
    EXPECT_TRUE(kvd_->running());
    EXPECT_EQ(kvctl({"12"}, out), 0) << out;

    ASSERT_TRUE(display.restart());
    ASSERT_TRUE(waitForLog(R"("width":1024,"height":768,"event":"reconnected")")) << log();
    XScreenWindow watcher(display.name());
    ASSERT_TRUE(watcher.ok());
    touch(sim, 512, 512);
    EXPECT_EQ(watcher.next(), (XScreenWindow::Click{1, 512, 384, true}));
    EXPECT_EQ(watcher.next(), (XScreenWindow::Click{1, 512, 384, false}));
    ++touches;
    // And the bell is the display's again.
    ASSERT_TRUE(waitFor([&] {
        return touchAndWait(300, 300) &&
               logCount(R"({"kind":"sound","event":"backend","backend":"x11"})") == 2;
    })) << log();
    kvd_->signal(SIGTERM);
    EXPECT_EQ(kvd_->wait(), 0) << kvdOutput();
}

// A stopped X server (SIGSTOP: hung, swapped out, a remote display behind a dead link) holds up
// only the X pointer: the touches are decoded and logged and requests answered while the
// deliveries the server cannot take are dropped with one line; once it runs again the pointer
// follows the touches, with no button left held by a dropped release.
TEST_F(KvdPointerTest, AStoppedXServerCostsOnlyTheXPointersTouches) {
    XvfbDisplay display(1024, 768);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    XScreenWindow watcher(display.name());
    ASSERT_TRUE(watcher.ok());
    auto& sim = startTouchsim("3509", 1);
    startKvd({"--pointer", "x11"});
    ASSERT_TRUE(waitForLog(kReady)) << log();
    ASSERT_TRUE(waitForLog(kInitSuccess)) << log();

    // The same request with the server running: what kvctl itself takes on this machine.
    std::string out;
    auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kvctl({"12", "--out", "16"}, out), 0) << out;
    RecordProperty(
        "request_ms_with_the_x_server_running",
        int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                .count()));

    display.pause();
    const std::string dropped = R"({"kind":"pointer","backend":"x11","event":"dropped")";
    int touches = 0;
    // Until the server's socket is full and the queue in front of it too.
    while (logCount(dropped) == 0 && touches < 2000) {
        for (int i = 0; i < 10; ++i) touch(sim, 100, 100);
        touches += 10;
        ASSERT_TRUE(waitForLog(R"("kind":"event","flags":4,)", touches)) << touches << " touches\n"
                                                                         << kvdOutput();
    }
    ASSERT_EQ(logCount(dropped), 1) << touches << " touches";
    asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kvctl({"12", "--out", "16"}, out), 0) << out;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    RecordProperty("request_ms_with_the_x_server_stopped", int(took.count()));
    // Request 12's counters: every touch was decoded (pen down, pen up; little-endian).
    char counts[17];
    const unsigned n = unsigned(touches);
    std::snprintf(counts, sizeof counts, "%02x%02x%02x%02x", n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF,
                  n >> 24);
    EXPECT_NE(out.find("out 0000000000000000" + std::string(counts) + counts), std::string::npos) << out;
    touch(sim, 100, 100);
    ASSERT_TRUE(waitForLog(R"("kind":"event","flags":4,)", ++touches)) << log();
    EXPECT_EQ(logCount(dropped), 1) << "one line for the whole stall";

    display.resume();
    // Until the queue takes deliveries again, then a touch that all gets through.
    const std::string resumed = R"({"kind":"pointer","backend":"x11","event":"resumed",)";
    while (logCount(resumed) == 0 && touches < 4000) {
        touch(sim, 100, 100);
        ASSERT_TRUE(waitForLog(R"("kind":"event","flags":4,)", ++touches)) << log();
    }
    ASSERT_EQ(logCount(resumed), 1) << log();
    touch(sim, 512, 512);
    ++touches;
    // Whatever got through arrives in order, each press with its release, then the centre.
    XScreenWindow::Click last;
    for (int clicks = 0; clicks < 4 * touches; ++clicks) {
        const XScreenWindow::Click c = watcher.next();
        ASSERT_NE(c.button, 0) << "the centre was never clicked";
        ASSERT_NE(c.down, last.down && last.button != 0) << "two presses or releases in a row";
        last = c;
        if (c == XScreenWindow::Click{1, 512, 384, true}) break;
    }
    EXPECT_EQ(last, (XScreenWindow::Click{1, 512, 384, true}));
    EXPECT_EQ(watcher.next(), (XScreenWindow::Click{1, 512, 384, false}));
    kvd_->signal(SIGTERM);
    EXPECT_EQ(kvd_->wait(), 0) << kvdOutput();
}

// kvd started before the X server (chosen by name, as a session's unit may start it) waits for it
// and moves its pointer once it is there.
TEST_F(KvdPointerTest, FindsAnXServerStartedAfterIt) {
    XvfbDisplay display(1024, 768);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    display.stop();
    auto& sim = startTouchsim("3509", 1);
    startKvd({"--pointer", "x11"});
    ASSERT_TRUE(waitForLog(kReady)) << log();
    EXPECT_EQ(
        logCount(
            R"({"kind":"pointer","backend":"x11","event":"waiting","reason":"cannot open the X display )" +
            display.name() + "\"}"),
        1)
        << log();
    EXPECT_NE(kvdOutput().find("kvd: waiting for the X display " + display.name()), std::string::npos)
        << kvdOutput();
    ASSERT_TRUE(display.restart());
    ASSERT_TRUE(waitForLog(R"("width":1024,"height":768,"event":"opened")")) << log();
    XScreenWindow watcher(display.name());
    ASSERT_TRUE(watcher.ok());
    touch(sim, 512, 512);
    EXPECT_EQ(watcher.next(), (XScreenWindow::Click{1, 512, 384, true}));
    EXPECT_EQ(watcher.next(), (XScreenWindow::Click{1, 512, 384, false}));
}

// The screen changed the way a display settings tool changes it: a new mode of that size, given
// to the one output, and the screen made as small. The connection stays open, so the mode lives.
class ScreenResizer {
public:
    explicit ScreenResizer(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~ScreenResizer() {
        if (display_) XCloseDisplay(display_);
    }
    ScreenResizer(const ScreenResizer&) = delete;
    ScreenResizer& operator=(const ScreenResizer&) = delete;

    bool resize(int width, int height) {
        if (!display_) return false;
        const Window root = DefaultRootWindow(display_);
        XRRScreenResources* res = XRRGetScreenResources(display_, root);
        if (!res || res->noutput < 1) return false;
        RROutput output = res->outputs[0];
        XRROutputInfo* info = XRRGetOutputInfo(display_, res, output);
        const std::string name = "kv" + std::to_string(width) + "x" + std::to_string(height);
        XRRModeInfo mode{};
        mode.width = unsigned(width);
        mode.height = unsigned(height);
        mode.hSyncStart = mode.hSyncEnd = mode.hTotal = unsigned(width);
        mode.vSyncStart = mode.vSyncEnd = mode.vTotal = unsigned(height);
        mode.dotClock = uint64_t(width) * uint64_t(height) * 60;
        mode.name = const_cast<char*>(name.c_str());
        mode.nameLength = unsigned(name.size());
        const RRMode id = XRRCreateMode(display_, root, &mode);
        XRRAddOutputMode(display_, output, id);
        const Status crtc =
            XRRSetCrtcConfig(display_, res, info->crtc, CurrentTime, 0, 0, id, RR_Rotate_0, &output, 1);
        XRRSetScreenSize(display_, root, width, height, width / 4, height / 4);
        XSync(display_, False);
        XRRFreeOutputInfo(info);
        XRRFreeScreenResources(res);
        return crtc == RRSetConfigSuccess;
    }

private:
    Display* display_;
};

// --pointer x11 follows the screen's changes: the whole screen's, or the named output's.
TEST_F(KvdPointerTest, TheAreaFollowsTheScreensChanges) {
    for (const std::string output : {"", "screen"}) {
        SCOPED_TRACE("output \"" + output + "\"");
        XvfbDisplay display(1024, 768);
        ASSERT_TRUE(display.running()) << display.why();
        display.exportEnvironment();
        auto& sim = startTouchsim("3509", 1);
        std::vector<std::string> args{"--pointer", "x11"};
        if (!output.empty()) args.insert(args.end(), {"--output", output});
        startKvd(args);
        ASSERT_TRUE(waitForLog(kReady)) << log();
        ScreenResizer resizer(display.name());
        ASSERT_TRUE(resizer.resize(800, 600));
        ASSERT_TRUE(
            waitForLog(R"("output":")" + output + R"(","x":0,"y":0,"width":800,"height":600,"event":"area")"))
            << log();
        XScreenWindow watcher(display.name());
        ASSERT_TRUE(watcher.ok());
        touch(sim, 512, 512);
        EXPECT_EQ(watcher.next(), (XScreenWindow::Click{1, 400, 300, true}));
        EXPECT_EQ(watcher.next(), (XScreenWindow::Click{1, 400, 300, false}));
        kvd_->signal(SIGTERM);
        EXPECT_EQ(kvd_->wait(), 0) << kvdOutput();
        for (auto& s : sims_) s->signal(SIGTERM), s->wait();
        sims_.clear();
        std::filesystem::remove(logFile_);
    }
}

// The default: uinput when it can be written, else a Wayland session's virtual pointer (tested
// with sway in tests/e2e), else the X display of $DISPLAY, else none with one warning.
TEST_F(KvdPointerTest, DefaultIsTheXDisplayThenNothingWithAWarning) {
    std::string why;
    if (uinputWritable(why)) GTEST_SKIP() << "/dev/uinput is writable here, so it is the default";
    unsetenv("WAYLAND_DISPLAY");
    XvfbDisplay display;
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    const std::vector<std::string> args{"--log", logFile_.string()};
    kvd_ = std::make_unique<ChildProcess>(binDir() / "kvd", args, root_.path() / "kvd.out");
    ASSERT_TRUE(waitForLog(kReady)) << log();
    EXPECT_EQ(logCount(R"("kind":"pointer","backend":"x11")"), 1) << log();
    kvd_->signal(SIGTERM);
    ASSERT_EQ(kvd_->wait(), 0);

    unsetenv("DISPLAY");
    kvd_ = std::make_unique<ChildProcess>(binDir() / "kvd", args, root_.path() / "kvd.out");
    ASSERT_TRUE(waitForLog(kReady, 2)) << log();
    EXPECT_EQ(
        logCount(
            R"("kind":"pointer","backend":"none","warning":"no writable /dev/uinput, and $WAYLAND_DISPLAY and $DISPLAY are unset")"),
        1)
        << log();
}

}  // namespace
