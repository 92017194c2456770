// kvdetect through its command line, in a folder of its own, against touchsim and ptys linked
// as COM ports of a fresh machine root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "common/kvmouse_cfg.h"
#include "common/unique_fd.h"
#include "panel/detect/tests/detect_test_support.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "tests/support/child_process.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"
#include "tests/support/x_top_level_windows.h"
#include "tests/support/xvfb_display.h"

namespace kv {

void PrintTo(const KvMouseRecord& r, std::ostream* os) {
    *os << "COM" << int(r.portNumber) << " IRQ " << int(r.irq) << " chip " << r.chip << " " << r.baud
        << " bit/s firmware '" << r.firmware << "'";
}

namespace {

namespace fs = std::filesystem;
using detect::test::PtyPort;
using detect::test::TouchSim;

struct DetectRun {
    int exitCode = -1;
    QString out;
};

// Records what happens to names in a folder while it lives (inotify).
class FolderWatch {
public:
    // A watch not given would hide every event: the test cannot go on without it.
    explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (!fd_ || ::inotify_add_watch(fd_.get(), folder.c_str(),
                                        IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_OPEN) < 0)
            throw std::runtime_error("cannot watch " + folder.string() + ": " + std::strerror(errno));
    }
    // The events on `name`, in order.
    std::vector<uint32_t> eventsOn(const std::string& name) {
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->len > 0) seen_.emplace_back(e->name, e->mask);
                p += sizeof(inotify_event) + e->len;
            }
        }
        std::vector<uint32_t> out;
        for (const auto& [n, mask] : seen_)
            if (n == name) out.push_back(mask & ~IN_ISDIR);
        return out;
    }

private:
    kv::UniqueFd fd_;
    std::vector<std::pair<std::string, uint32_t>> seen_;
};

class KvdetectTest : public ::testing::Test {
protected:
    test::TempMachineRoot root;
    fs::path folder = root.path() / "Program Files" / "Korvalen";
    int runs = 0;

    KvdetectTest() {
        machine::ensureRoot();
        fs::create_directories(folder);
    }

    // Runs kvdetect in the folder until it ends, with the event loop running for the ptys.
    DetectRun runKvdetect() {
        test::ChildExtras extras;
        extras.workingDir = folder;
        const fs::path out = root.path() / ("kvdetect" + std::to_string(++runs) + ".out");
        test::ChildProcess p(test::binDir() / "kvdetect", {}, out, extras);
        EXPECT_TRUE(kv::test::waitWithEvents([&] { return !p.running(); }, std::chrono::milliseconds(60000)));
        DetectRun r;
        const int status = p.wait(std::chrono::milliseconds(0));
        r.exitCode = status >= 128 ? -1 : status;  // -1: killed by a signal
        r.out = QString::fromLocal8Bit(p.output());
        return r;
    }

    std::optional<KvMouseRecord> result() {
        std::ifstream in(folder / kKvMouseCfgName, std::ios::binary);
        if (!in) return std::nullopt;
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(bytes.size(), kKvMouseCfgSize);
        KvMouseCfgBytes record{};
        std::copy_n(bytes.begin(), std::min(bytes.size(), record.size()), record.begin());
        return decodeKvMouseCfg(record);
    }

    void setStoreIrq(int port, const std::string& irq) {
        registry::RegistryStore store(machine::registryFile());
        store.createKey(registry::Hive::LocalMachine, "SOFTWARE\\Korvalen");
        store.set(registry::Hive::LocalMachine, "SOFTWARE\\Korvalen", "COM" + std::to_string(port) + "_IRQ",
                  registry::textValue(irq, false));
    }
};

// Each chip is told by the rate it answers at or by its identity answer; the record holds what
// was found, and it appears in the folder only by a rename of a finished file.
TEST_F(KvdetectTest, ControllerFoundIsWrittenWholeUnderItsName) {
    struct Case {
        const char* model;
        int com;
        const char* storeIrq;  // "" none in the store: the PC's usual IRQ
        KvMouseRecord expected;
    } cases[] = {
        {"3509", 3, "", {3, 4, "3509", 19200, "1A2B"}},
        {"3708", 2, "7", {2, 7, "3708", 19200, "1A2B"}},
        {"3507", 4, "", {4, 3, "3507", 9600, "1A2B"}},
        {"3306", 1, "11", {1, 11, "3306", 1200, "1A2B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        if (*c.storeIrq) setStoreIrq(c.com, c.storeIrq);
        TouchSim sim(c.com, c.model, "1A2B");
        FolderWatch watch(folder);
        const DetectRun r = runKvdetect();
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        // One step puts the finished file under its name (a rename, or a link of an unnamed
        // file); never opened, written or closed under it.
        const auto events = watch.eventsOn(kKvMouseCfgName);
        EXPECT_EQ(events.size(), 1u) << "kvmouse.cfg is never written in place";
        EXPECT_TRUE(!events.empty() && (events[0] == IN_MOVED_TO || events[0] == IN_CREATE));
        EXPECT_EQ(result(), std::optional<KvMouseRecord>(c.expected));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << "no temporary file is left";
        fs::remove(folder / kKvMouseCfgName);
        fs::remove(machine::registryFile());
    }
}

termios lineSettings(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    return t;
}

bool sameLine(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Nothing answers: no file, status 1, and every device is left as it was found.
TEST_F(KvdetectTest, NothingAnsweringLeavesNoFileAndTheLinesAsTheyWere) {
    struct Case {
        const char* name;
        bool silentPort;    // a pty on COM2 that never answers
        bool heldPort;      // a pty on COM3 that another program holds locked
        bool danglingLink;  // COM4 linked to a device that does not exist
    } cases[] = {
        {"no port linked", false, false, false},
        {"a port held by another program and a missing device", false, true, true},
        {"a silent port", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PtyPort> silent, held;
        termios silentBefore{}, heldBefore{};
        // Settings of someone else's: 2400 bit/s, echo on, no raw mode.
        auto setUp = [](int fd) {
            termios t = lineSettings(fd);
            cfsetspeed(&t, B2400);
            t.c_lflag |= ECHO | ICANON;
            t.c_iflag |= ICRNL;
            ::tcsetattr(fd, TCSANOW, &t);
            return lineSettings(fd);
        };
        if (c.silentPort) {
            silent = std::make_unique<PtyPort>(2);
            silentBefore = setUp(silent->terminalFd());
        }
        if (c.heldPort) {
            held = std::make_unique<PtyPort>(3);
            heldBefore = setUp(held->terminalFd());
            ASSERT_EQ(::flock(held->terminalFd(), LOCK_EX | LOCK_NB), 0);
        }
        if (c.danglingLink) fs::create_symlink(root.path() / "no-such-device", machine::comLink(4));

        const DetectRun r = runKvdetect();
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String("no controller answered"))) << r.out.toStdString();
        EXPECT_FALSE(fs::exists(folder / kKvMouseCfgName));
        EXPECT_TRUE(fs::is_empty(folder));
        if (silent) {
            EXPECT_FALSE(silent->receivedBytes().isEmpty()) << "the port was probed";
            EXPECT_TRUE(sameLine(lineSettings(silent->terminalFd()), silentBefore));
        }
        if (held) {
            EXPECT_TRUE(held->receivedBytes().isEmpty()) << "a held port is not written to";
            EXPECT_TRUE(sameLine(lineSettings(held->terminalFd()), heldBefore));
        }
        fs::remove(machine::comLink(4));
    }
}

// A line that echoes what it is sent (a loop-back plug) answers the identity query with itself,
// which reads as chip "0000": that is no controller, so no file is written.
TEST_F(KvdetectTest, LoopBackPlugIsNoController) {
    PtyPort plug(2, [](const QByteArray& written, uint32_t) { return written; });
    const DetectRun r = runKvdetect();
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String("no controller answered"))) << r.out.toStdString();
    EXPECT_FALSE(plug.receivedBytes().isEmpty()) << "the port was probed";
    EXPECT_FALSE(fs::exists(folder / kKvMouseCfgName));
}

// Stopped in the middle of a probe, by a signal or by its window's close button (on a display of
// the test's own, as a window manager asks), kvdetect gives the port back as it found it, writes
// nothing and does not report success.
TEST_F(KvdetectTest, StoppedMidRunGivesThePortBackAndFails) {
    kv::test::XvfbDisplay display(640, 480);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    struct Case {
        const char* name;
        int signal;  // 0: the window is closed
        int status;  // ChildProcess::wait: 128 + the signal when killed by it
    } cases[] = {
        {"SIGTERM", SIGTERM, 128 + SIGTERM}, {"SIGINT", SIGINT, 128 + SIGINT}, {"window closed", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPort silent(2);
        termios t = lineSettings(silent.terminalFd());
        cfsetspeed(&t, B2400);
        t.c_lflag |= ECHO | ICANON;
        ::tcsetattr(silent.terminalFd(), TCSANOW, &t);
        const termios before = lineSettings(silent.terminalFd());

        test::ChildExtras extras;
        extras.workingDir = folder;
        std::optional<test::EnvGuard> onTheDisplay(std::in_place, "QT_QPA_PLATFORM", "xcb");
        test::ChildProcess p(test::binDir() / "kvdetect", {}, root.path() / (std::string(c.name) + ".out"),
                             extras);
        onTheDisplay.reset();
        ASSERT_TRUE(test::waitForViewableWindow("Korvalen Detection")) << p.output();
        ASSERT_TRUE(kv::test::waitWithEvents([&] { return !silent.receivedBytes().isEmpty(); },
                                             std::chrono::milliseconds(20000)))
            << "the probe began";
        if (c.signal) {
            p.signal(c.signal);
        } else {
            ASSERT_TRUE(test::closeViewableWindow("Korvalen Detection"));
        }
        int status = -1;
        EXPECT_TRUE(kv::test::waitWithEvents([&] { return !p.running(); }, std::chrono::milliseconds(20000)));
        status = p.wait(std::chrono::milliseconds(0));
        EXPECT_EQ(status, c.status) << p.output();
        if (!c.signal) {
            EXPECT_NE(p.output().find("window was closed"), std::string::npos) << p.output();
        }
        EXPECT_TRUE(sameLine(lineSettings(silent.terminalFd()), before)) << "the line went back";
        EXPECT_FALSE(fs::exists(folder / kKvMouseCfgName));
    }
}

}  // namespace
}  // namespace kv
