// The draw test's log positions, texts and counter lines.
#include "panel/drawtest/draw_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/records.h"

namespace kv::panel {
namespace {

TEST(DrawLog, LinesFillTheWindowHeightThenStartAgainAtTheTop) {
    DrawTestState state;
    state.LineHeight = 14;
    std::vector<int> ys;
    for (int i = 0; i < 44; ++i) ys.push_back(takeLogLineY(state, 608));
    for (int i = 0; i < 43; ++i) EXPECT_EQ(ys[i], 14 * i);
    EXPECT_EQ(ys[42], 588);
    EXPECT_EQ(ys[43], 0);  // the 44th line
    EXPECT_EQ(state.LogLine, 1);
}

TEST(DrawLog, TextsKeepTheirTrailingBlanks) {
    struct Case {
        const char* text;
        size_t length;
        const char* word;
    };
    const Case cases[] = {
        {buttonDownText(Qt::LeftButton), 21, "Left down"},
        {buttonDownText(Qt::RightButton), 21, "Right down"},
        {buttonDownText(Qt::MiddleButton), 21, "Middle down"},
        {buttonUpText(Qt::LeftButton), 19, "Left up"},
        {buttonUpText(Qt::RightButton), 19, "Right up"},
        {buttonUpText(Qt::MiddleButton), 19, "Middle up"},
        {kDoubleClickText, 18, "Double Click"},
    };
    // Each text has a fixed length and is its word followed by blanks; a null text stops that case
    // before the string copy.
    for (const Case& c : cases) {
        ASSERT_NE(c.text, nullptr) << c.word;
        const std::string text = c.text;
        EXPECT_EQ(text.size(), c.length) << c.word;
        EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1), c.word);
    }
    EXPECT_EQ(buttonDownText(Qt::BackButton), nullptr);
    EXPECT_EQ(penLocationText(120, 45), "(120,45)" + QString(18, ' '));
    EXPECT_EQ(penLocationText(-3, 7), "(-3,7)" + QString(18, ' '));
}

TEST(DrawCounters, FourLinesAtTheLeftWithSignedValues) {
    // Counters arrive unsigned and print signed, so 0xFFFFFFFF shows as -1 and 2147483648 as
    // -2147483648; the four lines sit 20 apart from y 100.
    const auto bytes = encodeStatistics(Statistics{1, 0xFFFFFFFFu, 2147483648u, 7});
    const auto lines = counterLines(bytes.data());
    EXPECT_EQ(lines[0].text, "Over Run : 1");
    EXPECT_EQ(lines[1].text, "Frame Error : -1");
    EXPECT_EQ(lines[2].text, "PenDown : -2147483648");
    EXPECT_EQ(lines[3].text, "PenUp : 7");
    EXPECT_EQ(lines[0].y, 100);
    EXPECT_EQ(lines[1].y, 120);
    EXPECT_EQ(lines[2].y, 140);
    EXPECT_EQ(lines[3].y, 160);
}

}  // namespace
}  // namespace kv::panel
