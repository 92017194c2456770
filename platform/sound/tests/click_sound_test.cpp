// The monitor's click as a listener hears it: played through libcanberra on a PulseAudio server of
// the test's own (no sound card: a null sink), recorded from that sink's monitor, and not silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sound/event_sound.h"
#include "tests/support/child_process.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"

namespace kv::sound {
namespace {

namespace fs = std::filesystem;
using kv::test::EnvGuard;

// The loudest sample (16-bit little-endian) recorded so far.
int peak(const fs::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    int loudest = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto s = int16_t(uint16_t(uint8_t(bytes[i])) | uint16_t(uint8_t(bytes[i + 1])) << 8);
        loudest = std::max(loudest, std::abs(int(s)));
    }
    return loudest;
}

TEST(ClickSound, IsHeardThroughASoundServer) {
    ASSERT_FALSE(clickSoundFile().empty()) << "the build makes share/korvalen/sounds/korvalen-click.wav";
    kv::test::TempMachineRoot dir;
    const fs::path home = dir.path();
    const std::string socket = (home / "pulse.sock").string();
    EnvGuard homeVar("HOME", home.c_str());
    EnvGuard runtime("XDG_RUNTIME_DIR", home.c_str());
    EnvGuard server("PULSE_SERVER", ("unix:" + socket).c_str());
    EnvGuard record("KV_SOUND_RECORD", nullptr);

    kv::test::ChildProcess pulse("/usr/bin/pulseaudio",
                                 {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
                                  "module-null-sink sink_name=kvnull", "-L",
                                  "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
                                 home / "pulseaudio.out");
    std::string out;
    ASSERT_TRUE(kv::test::waitFor([&] { return kv::test::runProgram("/usr/bin/pactl", {"info"}, out) == 0; }))
        << pulse.output();

    const fs::path raw = home / "heard.raw";
    kv::test::ChildProcess listener(
        "/usr/bin/parec",
        {"--raw", "--format=s16le", "--channels=1", "--rate=44100", "-d", "kvnull.monitor", raw.string()},
        home / "parec.out");
    ASSERT_TRUE(kv::test::waitFor([&] {
        return kv::test::runProgram("/usr/bin/pactl", {"list", "short", "source-outputs"}, out) == 0 &&
               !out.empty();
    })) << listener.output();

    auto player = makePlayer("test");
    ASSERT_STREQ(player->kind(), "canberra");
    // The first click may come while the server still sets the new recording up: the monitor
    // hears one of the next ones.
    bool heard = false;
    for (int click = 0; click < 20 && !heard; ++click) {
        player->play(EventSound::ButtonPressed);
        heard = kv::test::waitFor([&] { return peak(raw) > 3000; }, std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(heard) << "the loudest sample: " << peak(raw) << pulse.output();
    player.reset();
    listener.signal(SIGTERM);
    listener.wait();
    pulse.signal(SIGTERM);
    pulse.wait();
}

}  // namespace
}  // namespace kv::sound
