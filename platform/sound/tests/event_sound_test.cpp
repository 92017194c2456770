// Which way the event sounds go on the machine as it is: a recording file, an X display, nothing.
#include "platform/sound/event_sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testsupport/seam_guard.h"
#include "platform/testsupport/temp_root.h"
#include "platform/testsupport/xvfb_display.h"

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

}  // namespace
}  // namespace kv::sound
