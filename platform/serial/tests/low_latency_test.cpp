// Low latency through the terminal layer: a device without the serial driver's calls (a
// pseudo-terminal) is taken and given back as before, with the state saying why nothing was done.
// The flag given back on a device that has the calls (the 8250, ftdi_sio) is checked in the
// kernel lane of tests/vm.
#include "platform/serial/low_latency.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/serial/terminal_line.h"
#include "tests/support/terminal_fixtures.h"

using namespace kv::serial;

namespace {

TEST(LowLatency, APseudoTerminalIsTakenAndGivenBackWithoutIt) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string name = ptsname(master);
    int peer = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps the settings alive
    ASSERT_GE(peer, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(peer, &before), 0);

    TerminalLine line;
    const Opened opened = line.open(name);
    ASSERT_TRUE(opened) << opened.why;
    EXPECT_EQ(line.lowLatency().state, LowLatency::State::Unsupported);
    EXPECT_FALSE(line.lowLatency().on());
    EXPECT_EQ(line.lowLatency().describe().rfind("not supported: ", 0), 0u) << line.lowLatency().describe();
    EXPECT_TRUE(line.close().empty());

    termios after{};
    ASSERT_EQ(tcgetattr(peer, &after), 0);
    EXPECT_TRUE(kv::test::sameTerminalSettings(before, after));
    close(peer);
    close(master);
}

// Nothing was turned on, or the flag was on already: nothing to put back, nothing fails.
TEST(LowLatency, OnlyAFlagTurnedOnIsPutBack) {
    struct Case {
        const char* name;
        LowLatency taken;
    };
    const Case cases[] = {
        {"unsupported", {LowLatency::State::Unsupported, false, "Inappropriate ioctl for device"}},
        {"refused", {LowLatency::State::Refused, false, "Operation not permitted"}},
        {"on as found", {LowLatency::State::On, true, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A closed descriptor: any call on it would fail, so an empty answer means none was made.
        EXPECT_EQ(restoreLowLatency(-1, c.taken), "");
    }
    EXPECT_NE(restoreLowLatency(-1, {LowLatency::State::On, false, {}})
                  .find("cannot give the line its own latency back"),
              std::string::npos);
}

}  // namespace
