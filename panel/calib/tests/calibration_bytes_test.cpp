// The calibration byte arithmetic, the touch interval and the reading of the stored calibration.
#include <gtest/gtest.h>

#include "panel/calib/calib_layout.h"
#include "panel/calib/calibration_state.h"
#include "panel/calib/tests/calib_fixture.h"

namespace kv::panel {
namespace {

struct ByteCase {
    int step;
    uint8_t rawLow;  // low byte of the coordinate the step measures
    uint8_t byte;
    const char* text;
    CalibIndex index;
};

class CalibrationBytes : public test::CalibFixture, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(CalibrationBytes, OneTouchGivesTextImageAndRequestByte) {
    const ByteCase& c = GetParam();
    CalibrationState state;
    state.CalibStep = c.step;
    // High-order bytes are ignored; the other coordinate must not matter.
    const bool usesX = kCalibTargets[c.step].usesRawX;
    state.RawReply = {0x03, uint8_t(usesX ? c.rawLow : 0x77), 0x02, uint8_t(usesX ? 0x77 : c.rawLow)};
    recordTouch(state);
    EXPECT_EQ(state.CalBytes[c.index], c.byte);
    EXPECT_EQ(state.Texts[c.index], c.text);
    EXPECT_EQ(state.Images[c.index], (std::array<uint8_t, 2>{0x00, c.byte}));

    // The stored text reads back as the same byte.
    auto reg = korvalenKey();
    reg->WriteString(kCalibTextNames[c.index], c.text);
    CalibRequest request{};
    LoadStoredCalibration(*reg, request.data());
    EXPECT_EQ(request[c.index], c.byte);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationBytes,
    ::testing::Values(ByteCase{0, 0x00, 0x03, "03H", kY1}, ByteCase{0, 0xFF, 0x02, "102H", kY1},  // 258 wraps
                      ByteCase{1, 0x00, 0xFD, "FFFFFFFDH", kX2},                                  // -3 wraps
                      ByteCase{1, 0xFF, 0xFC, "FCH", kX2}, ByteCase{2, 0x02, 0xFF, "FFFFFFFFH", kY2},
                      ByteCase{2, 0xA0, 0x9D, "9DH", kY2}, ByteCase{3, 0x64, 0x67, "67H", kX1},
                      ByteCase{3, 0xFE, 0x01, "101H", kX1}));

TEST(TouchInterval, MeasuredAsUnsignedDifferenceAcrossTheWrap) {
    EXPECT_FALSE(touchIntervalElapsed(1899, 1000));
    EXPECT_TRUE(touchIntervalElapsed(1900, 1000));
    EXPECT_FALSE(touchIntervalElapsed(0x00000100, 0xFFFFFF00));  // 512 ms across the wrap
    EXPECT_TRUE(touchIntervalElapsed(0x00000300, 0xFFFFFF00));   // 1024 ms across the wrap
}

class StoredCalibration : public test::CalibFixture {};

TEST_F(StoredCalibration, MissingValuesStandForTheirDefaults) {
    CalibRequest request{};
    {
        auto reg = korvalenKey();
        reg->WriteString(reg::kCfgX2, "e0h");
        LoadStoredCalibration(*reg, request.data());
    }
    EXPECT_EQ(request, (CalibRequest{0x03, 0xE0, 0x03, 0xFC}));
}

// A stored text is read by "%X"; one without a hexadecimal number at its start (empty, as a
// Cancel of older versions left it, or "H") counts as missing, never as the byte 0.
TEST_F(StoredCalibration, TextWithoutANumberStandsForTheDefaultByte) {
    struct Case {
        const char* text;
        uint8_t asX1;  // default 03h
        uint8_t asX2;  // default FCh
    } cases[] = {
        {"", 0x03, 0xFC},     {"H", 0x03, 0xFC},     {"  ", 0x03, 0xFC},
        {"xyz", 0x03, 0xFC},  {"  1aH", 0x1A, 0x1A}, {"FFFFFFFDH", 0xFD, 0xFD},
        {"102H", 0x02, 0x02}, {"00H", 0x00, 0x00},   {"0x20", 0x20, 0x20},
    };
    auto reg = korvalenKey();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        for (const char* name : kCalibTextNames) reg->WriteString(name, c.text);
        CalibRequest request{};
        LoadStoredCalibration(*reg, request.data());
        EXPECT_EQ(request, (CalibRequest{c.asX1, c.asX2, c.asX1, c.asX2}));
    }
}

TEST(CalibLayout, TheExampleScreenPutsDotsAndPicturesAtTheEdges) {
    // 800x600 screen, 4-pixel frame: W = 808, H = 608.
    const QPoint dots[4] = {{402, 1}, {795, 299}, {402, 595}, {1, 299}};
    const QPoint pictures[4] = {{367, 32}, {704, 272}, {377, 504}, {32, 272}};
    const char* captions[4] = {"TOP", "RIGHT", "BOTTOM", "LEFT"};
    for (int step = 0; step < 4; ++step) {
        auto target = targetPlacement(step, 808, 608, QSize(64, 64));
        ASSERT_TRUE(target);
        EXPECT_EQ(target->image, step);
        EXPECT_EQ(target->dotPos, dots[step]) << step;
        EXPECT_EQ(target->imagePos, pictures[step]) << step;
        EXPECT_STREQ(target->caption, captions[step]);
    }
    EXPECT_FALSE(targetPlacement(4, 808, 608, QSize(64, 64)));
    EXPECT_FALSE(targetPlacement(-1, 808, 608, QSize(64, 64)));
}

TEST(CalibLayout, HalvesTruncateEachTermSeparately) {
    // 808/2 - 61/2 = 374, where (808 - 61)/2 would give 373.
    const CentrePlacement c = centrePlacement(808, 608, QSize(61, 27), QSize(161, 89));
    EXPECT_EQ(c.labelPos, QPoint(374, 304 - 2 * 27));
    EXPECT_EQ(c.buttonPos, QPoint(323, 259 + 2 * 27));
}

}  // namespace
}  // namespace kv::panel
