/*
 * Checks the byte layouts of the records exchanged with the driver by encoding known values and
 * decoding the expected bytes back. It also checks that input too short for a record is refused,
 * and that the control-code table gives the right sizes and names.
 */
#include "common/records.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/control_codes.h"

namespace kv {
namespace {

TEST(Records, CursorOffsetIsPackedLittleEndianWithSignBytes) {
    // The control panel's record for offsets -5, 3 on an 800x600 screen.
    CursorOffset o = cursorOffsetFromPixels(true, -5, 3, 800, 600);
    std::array<uint8_t, 11> expected{0x01, 0x01, 0x95, 0x01, 0x00, 0x00, 0x00, 0x47, 0x01, 0x00, 0x00};
    EXPECT_EQ(encodeCursorOffset(o), expected);
    EXPECT_EQ(decodeCursorOffset(expected), o);
}

TEST(Records, RawPointIsBigEndianPairs) {
    std::array<uint8_t, 4> bytes{0x03, 0xFF, 0x01, 0x02};
    // 0x03FF is 1023 and 0x0102 is 258, so each coordinate's high byte comes first.
    EXPECT_EQ(decodeRawPoint(bytes), (RawPoint{1023, 258}));
    EXPECT_EQ(encodeRawPoint({1023, 258}), bytes);
}

TEST(Records, StatisticsAreLittleEndianWords) {
    Statistics s{1, 0x01020304, 0x80000000u, 7};
    auto b = encodeStatistics(s);
    // 0x01020304 lies low byte first in bytes 4 to 7, and the third word's top byte 0x80 lands in
    // byte 11.
    EXPECT_EQ(b[4], 0x04);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(b[11], 0x80);
    EXPECT_EQ(decodeStatistics(b), s);
}

TEST(Records, ShortInputIsRefused) {
    std::vector<uint8_t> three(3);
    EXPECT_FALSE(decodeCalibration(three));
    EXPECT_FALSE(decodeRawPoint(three));
    // 10 and 15 are one byte short of the 11-byte cursor offset input and the 16-byte statistics
    // output that the control-code checks below expect.
    EXPECT_FALSE(decodeCursorOffset(std::vector<uint8_t>(10)));
    EXPECT_FALSE(decodeStatistics(std::vector<uint8_t>(15)));
}

TEST(ControlCodes, SizesAndNames) {
    EXPECT_EQ(controlCodeInfo(CTL_SET_CURSOR_OFFSET)->inSize, 11u);
    EXPECT_EQ(controlCodeInfo(CTL_GET_STATISTICS)->outSize, 16u);
    EXPECT_EQ(controlCodeInfo(CTL_SET_LONG_BEEP)->name, "CTL_SET_LONG_BEEP");
    // 14 lies past the last code and so has no entry.
    EXPECT_EQ(controlCodeInfo(14), nullptr);
}

}  // namespace
}  // namespace kv
