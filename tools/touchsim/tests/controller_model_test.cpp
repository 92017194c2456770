/*
 * Drives ControllerModel with byte sequences at chosen line speeds and checks its answers and
 * registers, then checks parseSimCommand's output for good and bad lines. make builds a model with
 * firmware bytes 1A 2B, and feed hands one vector to receive at one speed, the way one read from
 * the line does.
 */
#include "tools/touchsim/controller_model.h"

#include <gtest/gtest.h>

#include "tools/touchsim/sim_command.h"

using namespace kv::touchsim;
using Bytes = std::vector<uint8_t>;

namespace {

// The firmware 1A 2B given here comes back as the last two answer bytes checked at 596.
ControllerModel make(const std::string& chip) {
    return ControllerModel(*modelInfo(chip), {0x1A, 0x2B});
}

Bytes feed(ControllerModel& m, Bytes in, uint32_t baud) {
    return m.receive(in.data(), in.size(), baud);
}

}  // namespace

// Each model answers the same request only at its own speed; 3708 shares 19200 with 3509, and
// every other pairing stays silent.
TEST(ControllerModel, AnswersOnlyAtItsOwnSpeed) {
    struct Case {
        std::string chip;
        uint32_t baud;
        bool answers;
    } cases[] = {
        {"3509", 19200, true},  {"3509", 9600, false}, {"3509", 1200, false}, {"3507", 9600, true},
        {"3507", 19200, false}, {"3306", 1200, true},  {"3306", 9600, false}, {"3708", 19200, true},
    };
    for (auto& c : cases) {
        auto m = make(c.chip);
        Bytes ack = feed(m, {0x44, 0x47, 0x02, 0x80, 0x00}, c.baud);
        EXPECT_EQ(ack, c.answers ? Bytes({0xFF, 0x70, 0x00}) : Bytes{}) << c.chip << " at " << c.baud;
    }
}

TEST(ControllerModel, FramesSplitAcrossReadsAndAfterNoise) {
    auto m = make("3509");
    // The leading 12 and the doubled 44 are noise ahead of a frame that is completed only by the
    // next call.
    EXPECT_TRUE(feed(m, {0x12, 0x44, 0x44, 0x47, 0x02}, 19200).empty());
    EXPECT_EQ(feed(m, {0x40, 0x1A, 0x44, 0x47, 0x0B, 0x00, 0x00}, 19200),
              Bytes({0xFF, 0x70, 0x00, 0xFF, 0x1A, 0x2B}));
    // The frame 44 47 02 40 1A has written 1A into register 40.
    EXPECT_EQ(m.registers().at(0x40), 0x1A);
    // A half frame followed by bytes at a foreign speed is forgotten.
    feed(m, {0x44, 0x47, 0x02}, 19200);
    // One byte at a foreign speed discards the half frame, so 60 FC is not taken as its rest and
    // register 60 is never written.
    feed(m, {0x00}, 9600);
    EXPECT_TRUE(feed(m, {0x60, 0xFC}, 19200).empty());
    EXPECT_EQ(m.registers().count(0x60), 0u);
}

TEST(ControllerModel, IdentityQueryOnlyAnsweredBy3708) {
    Bytes query{0xF0, 0x00, 0x00, 0x00, 0x00};
    auto m3708 = make("3708");
    EXPECT_EQ(feed(m3708, query, 19200), Bytes({0xF0, 0x00, 0x37, 0x08}));
    auto m3509 = make("3509");
    EXPECT_TRUE(feed(m3509, query, 19200).empty());
}

TEST(ControllerModel, SilentControllerKeepsRegistersButAnswersNothing) {
    auto m = make("3509");
    m.setSilent(true);
    // Silence suppresses the answers only; the register write inside the frame still lands.
    EXPECT_TRUE(feed(m, {0x44, 0x47, 0x02, 0x70, 0xF0, 0x44, 0x47, 0x0B, 0, 0}, 19200).empty());
    EXPECT_EQ(m.registers().at(0x70), 0xF0);
}

TEST(SimCommand, ParsesCommandsAndRefusesBadLines) {
    auto bytes = [](const std::string& line) {
        return std::get<SendBytes>(parseSimCommand(line).command).bytes;
    };
    EXPECT_EQ(bytes("down 256 512"), Bytes({0xFF, 0xFD, 0xFD, 0xFF, 0x01, 0x00, 0x02, 0x00}));
    EXPECT_EQ(bytes("move 1023 0"), Bytes({0xFF, 0x03, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(bytes("up"), Bytes({0xFF, 0xFE, 0xFE}));
    EXPECT_EQ(bytes("reset"), Bytes({0xFF, 0xFC}));
    EXPECT_EQ(bytes("raw ff 70 00"), Bytes({0xFF, 0x70, 0x00}));
    EXPECT_EQ(std::get<Wait>(parseSimCommand("wait 250").command).ms, 250u);
    EXPECT_TRUE(std::get<SetSilent>(parseSimCommand("silent on").command).on);
    // Each bad line breaks one rule: range, an extra word, a sign, odd hex, non-hex digits, a
    // non-number, a word other than on/off, an unknown verb, an argument to up.
    for (const char* bad : {"down 1024 0", "down 1 2 3", "move -1 5", "raw f", "raw zz", "wait x",
                            "silent maybe", "jump", "up now"})
        EXPECT_FALSE(parseSimCommand(bad).error.empty()) << bad;
    EXPECT_TRUE(parseSimCommand("# comment").error.empty());
}
