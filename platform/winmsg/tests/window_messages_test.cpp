// Window messages inside one process and between processes (kvwin plays the other programs).
#include "platform/winmsg/window_messages.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/machine/machine_root.h"
#include "platform/winmsg/window_files.h"
#include "tests/support/child_process.h"
#include "tests/support/programs.h"
#include "tests/support/registered_windows.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"

using namespace kv::win32;
using namespace std::chrono_literals;
using kv::test::waitForWindow;

namespace {

// kvwin is expected among the test binaries in binDir.
std::string kvwinPath() {
    return (kv::test::binDir() / "kvwin").string();
}

// A kvwin process whose standard output the test reads line by line.
class Kvwin : public kv::test::LineChild {
public:
    explicit Kvwin(std::vector<std::string> args) : LineChild(withProgram(std::move(args))) {}

private:
    // Puts the kvwin path first, as the program to run, so callers pass only the subcommand and
    // its arguments.
    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), kvwinPath());
        return args;
    }
};

// Runs kvwin to the end and gives its exit status: the tests expect 0 when the message was
// delivered, 1 when no window matches and 2 when an argument does not parse.
int runKvwin(std::vector<std::string> args) {
    return Kvwin(std::move(args)).wait();
}

// Pumps a registration until the expected number of messages has been handled.
int pumpUntil(RegisteredWindow& w, int expected) {
    int handled = 0;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits on the registration's descriptor for up to 100 ms at a time, then lets poll() run the
    // handlers. The 10 s deadline ends the wait if messages never come, and the count returned can
    // then fall short of expected.
    while (handled < expected && std::chrono::steady_clock::now() < deadline) {
        pollfd p{w.fd(), POLLIN, 0};
        ::poll(&p, 1, 100);
        handled += w.poll();
    }
    return handled;
}

using Received = std::tuple<uint32_t, WPARAM, LPARAM>;

// Each test gets its own temporary machine root, so windows and their files do not carry over
// between tests.
class WindowMessages : public ::testing::Test {
protected:
    kv::test::TempMachineRoot root;
};

TEST_F(WindowMessages, ListenerInAnotherProcessPrintsPostedAndSentMessagesInOrder) {
    Kvwin listener({"listen", "TMonitorForm", "Korvalen Monitor"});
    HWND hwnd = waitForWindow("TMonitorForm", "Korvalen Monitor");
    ASSERT_NE(hwnd, 0u);
    // The listener prints each message as "message wparam lparam", in the order the messages were
    // posted.
    EXPECT_TRUE(PostMessageA(hwnd, 1468, 0, 0));
    // wparam 0xFFFFFFFF prints as the unsigned 4294967295, while lparam keeps its sign and prints
    // as -5.
    EXPECT_TRUE(PostMessageA(hwnd, 1470, 0xFFFFFFFFu, -5));
    EXPECT_EQ(listener.line(), "1468 0 0");
    EXPECT_EQ(listener.line(), "1470 4294967295 -5");

    // A sent message has been handled (and printed) by the time the call returns.
    EXPECT_EQ(SendMessageA(hwnd, 1468, 1, 2), 0);
    // pending() already holds the line when SendMessageA returns, which shows that the send waited
    // for the handling.
    EXPECT_EQ(listener.pending(), "1468 1 2\n");
    EXPECT_EQ(listener.line(), "1468 1 2");

    // kvwin post reaches it too, by class (any letter case) and caption.
    EXPECT_EQ(runKvwin({"post", "tmonitorform", "Korvalen Monitor", "1135", "3", "4"}), 0);
    EXPECT_EQ(listener.line(), "1135 3 4");

    ::kill(listener.pid(), SIGTERM);
    // On SIGTERM kvwin exits with status 0 and ends its registration, so the window can no longer
    // be found.
    EXPECT_EQ(listener.wait(), 0);
    EXPECT_EQ(FindWindowA("TMonitorForm", "Korvalen Monitor"), 0u);
}

TEST_F(WindowMessages, KvwinPostReachesThisProcessesWindowThroughItsEventLoop) {
    std::vector<Received> got;
    auto window = registerWindow("TMainForm", "Korvalen Control Panel",
                                 [&](uint32_t m, WPARAM w, LPARAM l) { got.emplace_back(m, w, l); });
    EXPECT_EQ(runKvwin({"post", "TMainForm", "Korvalen Control Panel", "1135"}), 0);
    EXPECT_EQ(runKvwin({"post", "TMainForm", "Korvalen Control Panel", "1135", "0x10", "-1"}), 0);
    // Messages from another process wait on the socket until this process pumps.
    EXPECT_TRUE(got.empty()) << "handled only when the owner pumps";
    EXPECT_EQ(pumpUntil(*window, 2), 2);
    // "0x10" is read as hex (16), and a missing wparam or lparam becomes 0.
    EXPECT_EQ(got, (std::vector<Received>{{1135, 0, 0}, {1135, 16, -1}}));
}

// A socket's path holds at most 107 bytes, a root's any number (a deep home folder): windows are
// registered and reached through run/windows/ as held, whatever the root's path.
TEST_F(WindowMessages, ARootOfAnyPathLengthTakesAndReachesWindows) {
    // The long path parts push the root well past the limit for a socket path.
    const std::filesystem::path deep =
        root.path() / std::string(100, 'd') / std::string(100, 'e') / std::string(40, 'f') / "root";
    // Points KORVALEN_ROOT at the deep root for this test; ensureRoot creates it before kvwin
    // starts.
    kv::test::EnvGuard env("KORVALEN_ROOT", deep.c_str());
    kv::machine::ensureRoot();
    Kvwin listener({"listen", "TMonitorForm", "Korvalen Monitor"});
    HWND hwnd = waitForWindow("TMonitorForm", "Korvalen Monitor");
    ASSERT_NE(hwnd, 0u);
    // Confirms that the test really uses a socket path too long to bind directly.
    EXPECT_TRUE(files::socketPath(hwnd).string().size() > 250) << "the socket's own path is too long to bind";
    EXPECT_TRUE(PostMessageA(hwnd, 1468, 0, 0));
    EXPECT_EQ(listener.line(), "1468 0 0");

    std::vector<Received> got;
    auto window = registerWindow("TMainForm", "Korvalen Control Panel",
                                 [&](uint32_t m, WPARAM w, LPARAM l) { got.emplace_back(m, w, l); });
    EXPECT_EQ(runKvwin({"post", "TMainForm", "Korvalen Control Panel", "1135"}), 0);
    EXPECT_EQ(pumpUntil(*window, 1), 1);
    EXPECT_EQ(got, (std::vector<Received>{{1135, 0, 0}}));
    ::kill(listener.pid(), SIGTERM);
    EXPECT_EQ(listener.wait(), 0);
}

TEST_F(WindowMessages, LookupAndPostFailForMissingWindows) {
    // The handler is null because this registration only has to be found.
    auto window = registerWindow("TSimForm", "Right Click Button", nullptr);
    // The class matches in any letter case, the caption only exactly and in full; a null class or
    // caption matches any.
    struct Case {
        const char* cls;
        const char* caption;
        bool found;
    } cases[] = {
        {"TSimForm", "Right Click Button", true},      {"TSIMFORM", "Right Click Button", true},
        {nullptr, "Right Click Button", true},         {"TSimForm", nullptr, true},
        {"TSimForm", "right click button", false},     {"TSimForm", "Right Click", false},
        {"TMonitorForm", "Right Click Button", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindWindowA(c.cls, c.caption) != 0, c.found)
            << (c.cls ? c.cls : "(any)") << " / " << (c.caption ? c.caption : "(any)");
    // Neither handle 0 nor a real handle with its low bit flipped names a window.
    EXPECT_FALSE(PostMessageA(0, 1, 0, 0));
    EXPECT_FALSE(PostMessageA(window->hwnd() ^ 1, 1, 0, 0));
    EXPECT_EQ(runKvwin({"post", "TMonitorForm", "Korvalen Monitor", "1468"}), 1);
    EXPECT_EQ(runKvwin({"post", "TSimForm", "Right Click Button", "not-a-number"}), 2);
}

TEST_F(WindowMessages, DeadOwnersEntryIsIgnoredAndSweptAway) {
    Kvwin listener({"listen", "TSimForm", "Right Click Button"});
    HWND hwnd = waitForWindow("TSimForm", "Right Click Button");
    ASSERT_NE(hwnd, 0u);
    ::kill(listener.pid(), SIGKILL);  // leaves its files behind
    listener.wait();
    // The entry file survives the kill, so the lookups below must detect the dead owner
    // themselves.
    ASSERT_TRUE(std::filesystem::exists(files::entryPath(hwnd)));

    EXPECT_EQ(FindWindowA("TSimForm", "Right Click Button"), 0u);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessageA(hwnd, 1470, 0, 0));
    // A send to a dead window returns 0 at once rather than waiting for the time limit.
    EXPECT_EQ(SendMessageA(hwnd, 1470, 0, 0), 0);
    EXPECT_EQ(runKvwin({"post", "TSimForm", "Right Click Button", "1470"}), 1);

    // A new window of the same class is found, and the dead entry is gone.
    auto fresh = registerWindow("TSimForm", "Right Click Button", nullptr);
    EXPECT_EQ(FindWindowA("TSimForm", "Right Click Button"), fresh->hwnd());
    EXPECT_FALSE(std::filesystem::exists(files::entryPath(hwnd)));
    EXPECT_FALSE(std::filesystem::exists(files::socketPath(hwnd)));
}

TEST_F(WindowMessages, NewestOfTwoWindowsWithTheSameNamesWinsAndEndedOnesVanish) {
    auto first = registerWindow("TMainForm", "Korvalen Control Panel", nullptr);
    auto second = registerWindow("TMainForm", "Korvalen Control Panel", nullptr);
    EXPECT_NE(first->hwnd(), second->hwnd());
    // When two windows share class and caption, FindWindowA gives the one registered last.
    EXPECT_EQ(FindWindowA("TMainForm", "Korvalen Control Panel"), second->hwnd());
    // Resetting the pointer ends that registration, and the older window is found again.
    second.reset();
    EXPECT_EQ(FindWindowA("TMainForm", "Korvalen Control Panel"), first->hwnd());
    HWND gone = first->hwnd();
    first.reset();
    EXPECT_EQ(FindWindowA("TMainForm", "Korvalen Control Panel"), 0u);
    // The handle of an ended window no longer accepts posts.
    EXPECT_FALSE(PostMessageA(gone, 1, 0, 0));
}

TEST_F(WindowMessages, HandlerMayEndItsOwnWindowWhileMessagesWait) {
    std::unique_ptr<RegisteredWindow> window;
    int calls = 0;
    // The handler ends its own registration while a second posted message is still waiting.
    window = registerWindow("TMainForm", "Korvalen Control Panel", [&](uint32_t, WPARAM, LPARAM) {
        ++calls;
        window.reset();  // as Apply does when it closes the main window
    });
    HWND hwnd = window->hwnd();
    ASSERT_TRUE(PostMessageA(hwnd, 1135, 0, 0));
    ASSERT_TRUE(PostMessageA(hwnd, 1135, 0, 0));
    // A raw pointer is kept because window becomes null inside the handler.
    RegisteredWindow* raw = window.get();
    pollfd p{raw->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    // poll() returns 1: the second message is not delivered once the registration has ended.
    EXPECT_EQ(raw->poll(), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(window, nullptr);
}

TEST_F(WindowMessages, SendWaitsForTheOwnersHandlingOrItsTimeLimit) {
    std::vector<Received> got;
    auto window = registerWindow("TMonitorForm", "Korvalen Monitor",
                                 [&](uint32_t m, WPARAM w, LPARAM l) { got.emplace_back(m, w, l); });
    // From the owning thread the handler runs at once.
    EXPECT_EQ(SendMessageA(window->hwnd(), 1468, 0, 0), 0);
    EXPECT_EQ(got.size(), 1u);

    // From another thread it waits for the owner's loop; here the loop pumps meanwhile.
    std::atomic<bool> returned{false};
    // This send blocks until the owner pumps, so it is pumpUntil on this thread that lets the send
    // return.
    std::thread sender([&] {
        SendMessageA(window->hwnd(), 1468, 7, 8);
        returned = true;
    });
    EXPECT_EQ(pumpUntil(*window, 1), 1);
    sender.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(got.back(), Received(1468, 7, 8));

    // An owner that does not pump: the sender gives up at the limit, the message still arrives.
    setSendMessageTimeout(200);
    std::thread([&] { SendMessageA(window->hwnd(), 1468, 9, 9); }).join();
    // Sets the limit back to 5000 ms before pumping.
    setSendMessageTimeout(5000);
    // The message whose send timed out is still handled on the next pump.
    EXPECT_EQ(pumpUntil(*window, 1), 1);
    EXPECT_EQ(got.back(), Received(1468, 9, 9));
}

}  // namespace
