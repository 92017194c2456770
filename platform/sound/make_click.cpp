// Writes the monitor's touch click: a WAV file (16-bit mono, 44100 Hz) of 30 ms, a short burst
// of a 2.4 kHz tone that dies away at once, like a key of a keyboard. Run by the build:
//   kv_make_click FILE
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kSeconds = 0.030;
constexpr double kToneHz = 2400;
constexpr double kDecayPerSecond = 220;  // e^-1 after about 4.5 ms
constexpr double kPeak = 0.7 * 32767;

void le16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}
void le32(std::string& out, uint32_t v) {
    le16(out, uint16_t(v & 0xFFFF));
    le16(out, uint16_t(v >> 16));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_make_click FILE\n");
        return 2;
    }
    const auto frames = uint32_t(kRate * kSeconds);
    std::vector<int16_t> samples(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        // A 0.5 ms rise keeps the start from popping.
        const double attack = std::min(1.0, t / 0.0005);
        samples[i] = int16_t(kPeak * attack * std::exp(-kDecayPerSecond * t) *
                             std::sin(2 * std::numbers::pi * kToneHz * t));
    }
    std::string wav = "RIFF";
    const uint32_t dataBytes = frames * 2;
    le32(wav, 36 + dataBytes);
    wav += "WAVEfmt ";
    le32(wav, 16);
    le16(wav, 1);  // PCM
    le16(wav, 1);  // mono
    le32(wav, kRate);
    le32(wav, kRate * 2);
    le16(wav, 2);
    le16(wav, 16);
    wav += "data";
    le32(wav, dataBytes);
    for (int16_t s : samples) le16(wav, uint16_t(s));
    std::ofstream out(argv[1], std::ios::binary);
    out << wav;
    if (!out) {
        std::fprintf(stderr, "kv_make_click: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
