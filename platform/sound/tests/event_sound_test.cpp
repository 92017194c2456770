// Which way the event sounds go on the machine as it is: a recording file, an X display, nothing.
#include "platform/sound/event_sound.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/unique_fd.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"
#include "tests/support/waiting.h"
#include "tests/support/xvfb_display.h"

namespace kv::sound {
namespace {

using ScopedEnv = kv::test::EnvGuard;

// A machine with a sound server plays through it whatever else is there; these cases are about
// the ways below it.
bool soundServerAnswers() {
    ScopedEnv record("KV_SOUND_RECORD", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    return std::string(makePlayer("test")->kind()) == "canberra";
}

TEST(EventSound, RecordingFileGetsOneLinePerSoundInOrder) {
    kv::test::TempMachineRoot root;
    const std::string file = (root.path() / "sounds").string();
    ScopedEnv record("KV_SOUND_RECORD", file.c_str());
    auto player = makePlayer("test");
    ASSERT_STREQ(player->kind(), "record");
    player->play(EventSound::ButtonPressed);
    player->play(EventSound::Bell);
    player->play(EventSound::ButtonPressed);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "button-pressed\nbell\nbutton-pressed\n");
}

TEST(EventSound, WithoutServerOrDisplayTheLogLineIsSaidOnce) {
    if (soundServerAnswers()) GTEST_SKIP() << "a sound server answers here";
    ScopedEnv record("KV_SOUND_RECORD", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    auto player = makePlayer("kvtest");
    ASSERT_STREQ(player->kind(), "log");
    testing::internal::CaptureStderr();
    player->play(EventSound::ButtonPressed);
    player->play(EventSound::Bell);
    player->play(EventSound::ButtonPressed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kvtest: cannot play the button-pressed sound: no sound server and no display\n");
}

TEST(EventSound, WithADisplayButNoServerTheXBellRings) {
    if (soundServerAnswers()) GTEST_SKIP() << "a sound server answers here";
    kv::test::XvfbDisplay display;
    if (!display.running()) GTEST_SKIP() << display.why();
    ScopedEnv record("KV_SOUND_RECORD", nullptr);
    ScopedEnv displayName("DISPLAY", display.name().c_str());
    ScopedEnv auth("XAUTHORITY", nullptr);
    display.exportEnvironment();
    auto player = makePlayer("kvtest");
    ASSERT_STREQ(player->kind(), "x11");
    testing::internal::CaptureStderr();
    player->play(EventSound::Bell);
    player->play(EventSound::ButtonPressed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The process's sounds go through a queue to a thread of their own: a sound server that takes the
// connection and never answers holds up that thread only; what does not fit is dropped, counted.
TEST(ProcessSounds, AHungSoundServerDropsSoundsInsteadOfHoldingUpTheCaller) {
    kv::test::TempMachineRoot root;
    const std::string path = (root.path() / "pulse-native").string();
    kv::UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server.get(), 16), 0);
    ScopedEnv record("KV_SOUND_RECORD", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    const std::string pulse = "unix:" + path;
    ScopedEnv pulseServer("PULSE_SERVER", pulse.c_str());
    int queued = 0;
    for (int i = 0; i < 20; ++i) queued += play(EventSound::Bell) ? 1 : 0;
    EXPECT_LE(queued, 5) << "the queue holds four, the thread one";
    EXPECT_EQ(status().dropped, uint64_t(20 - queued));
}

// The way the sounds go is chosen again when it breaks and while it is not the sound server: the
// X bell given up when the display goes (the process goes on), found again when it is back.
TEST(ProcessSounds, TheXBellIsFoundAgainWhenTheDisplayComesBack) {
    if (soundServerAnswers()) GTEST_SKIP() << "a sound server answers here";
    kv::test::XvfbDisplay display;
    if (!display.running()) GTEST_SKIP() << display.why();
    ScopedEnv record("KV_SOUND_RECORD", nullptr);
    ScopedEnv displayName("DISPLAY", nullptr);
    ScopedEnv auth("XAUTHORITY", nullptr);
    display.exportEnvironment();
    auto goesThrough = [](const char* kind) {
        return kv::test::waitFor([&] {
            play(EventSound::Bell);
            return status().backend == kind;
        });
    };
    ASSERT_TRUE(goesThrough("x11"));
    display.stop();
    ASSERT_TRUE(goesThrough("log"));
    ASSERT_TRUE(display.restart());
    EXPECT_TRUE(goesThrough("x11"));
}

}  // namespace
}  // namespace kv::sound
