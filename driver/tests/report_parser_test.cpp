// The report parser on its own: byte strings in, reports and parser state out, no platform.
#include "driver/report_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::driver {
namespace {

using Bytes = std::vector<uint8_t>;

// One letter per byte for what it completed: '.' nothing, 'D' touch-down, 'P' point,
// 'U' release, 'R' re-init request.
char letter(Report r) {
    switch (r) {
        case Report::kNone:
            return '.';
        case Report::kTouchDown:
            return 'D';
        case Report::kPoint:
            return 'P';
        case Report::kRelease:
            return 'U';
        case Report::kReinit:
            return 'R';
    }
    return '?';
}

struct ParseCase {
    const char* name;
    uint8_t penDownBefore;
    Bytes stream;
    std::string reports;
    StreamPos streamPos;
    uint8_t penDown;
    TouchPhase touchPhase;
    uint32_t rawX, rawY;
};
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// The point the parser holds before each case, so that a dropped packet shows.
constexpr uint32_t kOldX = 7, kOldY = 9;

class ReportParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ReportParserTest, Parses) {
    const ParseCase& c = GetParam();
    ReportParserState s{};
    s.penDown = c.penDownBefore;
    s.rawX = kOldX;
    s.rawY = kOldY;
    std::string reports;
    for (uint8_t byte : c.stream) {
        const ParseStep step = parseReportByte(s, byte);
        reports += letter(step.report);
        s = step.state;
    }
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(s.streamPos, c.streamPos);
    EXPECT_EQ(s.penDown, c.penDown);
    EXPECT_EQ(s.touchPhase, c.touchPhase);
    EXPECT_EQ(s.rawX, c.rawX);
    EXPECT_EQ(s.rawY, c.rawY);
}

// One row per stream: pen down before, bytes, what each byte completed, then the state after
// (position, pen down, touch phase, raw X, raw Y).
// clang-format off
const ParseCase kCases[] = {
    {"TouchDown",                  0, {0xFF, 0xFD, 0xFD},             "..D",    kAwaitSync, 1, kTouchAwaitsFirstPoint, kOldX, kOldY},
    {"Release",                    1, {0xFF, 0xFE, 0xFE},             "..U",    kAwaitSync, 0, kTouchSettled,          kOldX, kOldY},
    {"PointWhilePenDown",          1, {0xFF, 0x01, 0x00, 0x02, 0x00}, "....P",  kAwaitSync, 1, kTouchSettled,          256,   512},
    {"LargestPoint",               1, {0xFF, 0x03, 0xFF, 0x03, 0xFF}, "....P",  kAwaitSync, 1, kTouchSettled,          1023,  1023},
    {"PointWhilePenUpIsDropped",   0, {0xFF, 0x01, 0x00, 0x02, 0x00}, ".....",  kAwaitSync, 0, kTouchSettled,          kOldX, kOldY},
    {"DroppedPacketTailCanSync",   0, {0xFF, 0x01, 0x00, 0xFF, 0xFD, 0xFD},
                                                                      ".....D", kAwaitSync, 1, kTouchAwaitsFirstPoint, kOldX, kOldY},
    {"XHighOutOfRangeDropsPoint",  1, {0xFF, 0x04, 0x00, 0x02, 0x00}, ".....",  kAwaitSync, 1, kTouchSettled,          kOldX, kOldY},
    {"YHighOutOfRangeKeepsOnlyX",  1, {0xFF, 0x01, 0x00, 0x04, 0x00}, ".....",  kAwaitSync, 1, kTouchSettled,          256,   kOldY},
    {"BrokenDownStatusKeepsPen",   0, {0xFF, 0xFD, 0x05},             "...",    kAwaitSync, 1, kTouchAwaitsFirstPoint, kOldX, kOldY},
    {"BrokenDownStatusCanSync",    0, {0xFF, 0xFD, 0xFF, 0xFD, 0xFD}, "....D",  kAwaitSync, 1, kTouchAwaitsFirstPoint, kOldX, kOldY},
    {"BrokenUpStatus",             1, {0xFF, 0xFE, 0x05},             "...",    kAwaitSync, 0, kTouchSettled,          kOldX, kOldY},
    {"BrokenUpStatusCanSync",      1, {0xFF, 0xFE, 0xFF, 0xFE, 0xFE}, "....U",  kAwaitSync, 0, kTouchSettled,          kOldX, kOldY},
    {"ReinitEndsThePacket",        1, {0xFF, 0xFC, 0xFD, 0xFD},       ".R..",   kAwaitSync, 1, kTouchSettled,          kOldX, kOldY},
    {"NoiseBeforeTheSync",         0, {0x00, 0x12, 0xFE, 0xFF, 0xFD, 0xFD},
                                                                      ".....D", kAwaitSync, 1, kTouchAwaitsFirstPoint, kOldX, kOldY},
    {"PacketInProgress",           1, {0xFF, 0x01, 0x00},             "...",    kYHigh,     1, kTouchSettled,          kOldX, kOldY},
    {"ReleaseBeforeAnyPoint",      0, {0xFF, 0xFD, 0xFD, 0xFF, 0xFE, 0xFE},
                                                                      "..D..U", kAwaitSync, 0, kTouchSettled,          kOldX, kOldY},
    {"WholeTouch",                 0, {0xFF, 0xFD, 0xFD, 0xFF, 0x01, 0x00, 0x02, 0x00, 0xFF, 0x01, 0x10, 0x02, 0x10, 0xFF, 0xFE, 0xFE},
                                                                      "..D....P....P..U",
                                                                                kAwaitSync, 0, kTouchSettled,          272,   528},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Parser, ReportParserTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Delivery moves touchPhase on between bytes; the parser keeps what it was given unless a status
// byte changes it.
TEST(ReportParser, PointLeavesTheTouchPhaseToDelivery) {
    ReportParserState s{};
    s.penDown = 1;
    s.touchPhase = kTouchFirstPointMoved;
    for (uint8_t byte : Bytes{0xFF, 0x01, 0x00, 0x02, 0x00}) s = parseReportByte(s, byte).state;
    EXPECT_EQ(s.touchPhase, kTouchFirstPointMoved);
}

}  // namespace
}  // namespace kv::driver
