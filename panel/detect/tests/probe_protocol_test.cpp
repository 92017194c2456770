// The probe's answer rules and tick schedule, on fixed input without a serial line.
#include "probe/probe_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::detect {
namespace {

// Copies the bytes into a char buffer so blockHexText gets a pointer and a length. An empty list
// passes a size of zero.
std::string hex(std::initializer_list<uint8_t> bytes) {
    std::vector<char> b(bytes.begin(), bytes.end());
    return blockHexText(b.data(), b.size());
}

TEST(BlockHexText, TwoUpperCaseDigitsAndABlankPerByte) {
    EXPECT_EQ(hex({0xFF, 0x70, 0x00, 0x12}), "FF 70 00 12 ");
    EXPECT_EQ(hex({0xab, 0x01}), "AB 01 ");
    EXPECT_EQ(hex({}), "");
}

TEST(TextPart, CutAtTheEndAndEmptyPastIt) {
    // textPart takes a 1-based start and a count. Here start 1 with count 8 runs past the end and
    // returns the whole text. Start 4 of "FF " is past its three characters and returns empty.
    // Start 4 of "FF 1" returns "1".
    EXPECT_EQ(textPart("FF 70 ", 1, 8), "FF 70 ");
    EXPECT_EQ(textPart("FF ", 4, 2), "");
    EXPECT_EQ(textPart("FF 1", 4, 2), "1");
}

// One block after another at the given rate, starting from an empty result.
struct AnswerCase {
    const char* name;
    std::vector<std::string> blocks;  // hexadecimal texts
    int baud;
    // Only the return value of the last block is compared, as the loop below overwrites it each
    // time.
    bool ends;  // the last block ends the probe
    bool found;
    int foundBaud;
    std::string chip;
    std::string firmware;
};

class ProbeAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ProbeAnswer, Reads) {
    const AnswerCase& c = GetParam();
    ProbeResult r;
    bool ended = false;
    // Every block is read into the same ProbeResult, so a firmware set by an earlier block is
    // still there when an acknowledgement or identity block arrives.
    for (const std::string& b : c.blocks) ended = readProbeAnswer(b, c.baud, r);
    EXPECT_EQ(ended, c.ends);
    EXPECT_EQ(r.IsFound, c.found);
    EXPECT_EQ(r.FoundBaud, c.foundBaud);
    EXPECT_EQ(r.FoundChip, c.chip);
    EXPECT_EQ(r.FoundFirmware, c.firmware);
}

// As the cases show, FF 70 00 at the start ends the probe, with the chip chosen by rate: 19200
// gives 3509, 9600 gives 3507, 1200 gives 3306. Firmware becomes 1000 only if none is known. FF
// with two more bytes sets the firmware from them. A lone FF clears it. F0 00 xx yy names the chip
// xxyy and keeps the firmware. FF 70 counts only at the start of a block.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeAnswer,
    ::testing::Values(
        AnswerCase{"AckAt9600WithoutFirmware", {"FF 70 00 "}, 9600, true, true, 9600, "3507", "1000"},
        AnswerCase{"AckAt1200", {"FF 70 00 "}, 1200, true, true, 1200, "3306", "1000"},
        AnswerCase{"FirmwareThenAck", {"FF 12 34 ", "FF 70 00 "}, 19200, true, true, 19200, "3509", "1234"},
        AnswerCase{"FirmwareAloneGoesOn", {"FF AB 01 "}, 19200, false, false, 0, "", "AB01"},
        AnswerCase{"SingleFFEmptiesFirmware", {"FF 12 34 ", "FF "}, 19200, false, false, 0, "", ""},
        AnswerCase{
            "IdentityKeepsFirmware", {"FF 12 34 ", "F0 00 37 08 "}, 9600, true, true, 9600, "3708", "1234"},
        AnswerCase{"IdentityWithoutFirmware", {"F0 00 37 08 "}, 19200, true, true, 19200, "3708", ""},
        AnswerCase{"IdentityCutShort", {"F0 00 37 "}, 1200, true, true, 1200, "37", ""},
        AnswerCase{"AckFurtherOnIgnored", {"12 FF 70 00 "}, 19200, false, false, 0, "", ""},
        AnswerCase{"AckWithMoreBytesIsAck", {"FF 70 00 12 34 "}, 19200, true, true, 19200, "3509", "1000"},
        AnswerCase{"ShortFF70IsAFirmwareAnswer", {"FF 70 "}, 19200, false, false, 0, "", "70"},
        AnswerCase{"OtherBytesIgnored", {"44 47 0B 00 00 "}, 19200, false, false, 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeSchedule, SilentPortRunsThirteenTicks) {
    struct Step {
        int baud;
        int command;
        bool finished;
    };
    // Each rate gets commands 1, 2 and 3 and then a quiet tick 0, in the order 19200, 9600, 1200.
    // The thirteenth tick reports finished with rate 0.
    const std::vector<Step> expected = {
        {19200, 1, false}, {19200, 2, false}, {19200, 3, false}, {19200, 0, false}, {9600, 1, false},
        {9600, 2, false},  {9600, 3, false},  {9600, 0, false},  {1200, 1, false},  {1200, 2, false},
        {1200, 3, false},  {1200, 0, false},  {0, 0, true},
    };
    ProbeSchedule s;
    s.begin();
    // Each tick's rate is fed into the next, as on a port. The first tick starts from the 0 that a
    // finished probe leaves.
    int baud = 0;  // what the previous port left behind
    for (size_t i = 0; i < expected.size(); ++i) {
        const ProbeTick t = s.tick(baud);
        baud = t.baudRate;
        EXPECT_EQ(t.baudRate, expected[i].baud) << "tick " << i + 1;
        EXPECT_EQ(t.command, expected[i].command) << "tick " << i + 1;
        EXPECT_EQ(t.finished, expected[i].finished) << "tick " << i + 1;
    }
}

TEST(ProbeSchedule, CommandsAreTheThreeProbeFrames) {
    // Commands 1 and 3 share the 44 47 prefix and differ in the third byte. Command 2 starts with
    // F0, the byte that opens an identity answer.
    EXPECT_EQ(probeCommand(1), (ProbeCommand{0x44, 0x47, 0x0B, 0x00, 0x00}));
    EXPECT_EQ(probeCommand(2), (ProbeCommand{0xF0, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(probeCommand(3), (ProbeCommand{0x44, 0x47, 0x02, 0x80, 0x00}));
}

}  // namespace
}  // namespace kv::detect
