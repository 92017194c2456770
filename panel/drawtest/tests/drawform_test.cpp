// The draw-test window: trace, event log, counters and menu.
#include "panel/drawtest/drawform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common/control_codes.h"
#include "common/records.h"
#include "panel/calib/tests/fake_driver.h"
#include "panel/drawtest/draw_state.h"
#include "panel/drawtest/paintbox.h"
#include "tests/support/temp_root.h"

namespace kv::panel {
namespace {

// One textDrawn report from the paint box, compared as a whole.
struct Drawn {
    int x, y;
    QString text;
    bool operator==(const Drawn&) const = default;
};

class DrawWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The draw state outlives each window, so each test starts it afresh.
        drawTestState() = {};
        // Every statistics request gets these four counters, with PenDown 5 and PenUp 4.
        const auto stats = encodeStatistics(Statistics{0, 0, 5, 4});
        driver.reply.assign(stats.begin(), stats.end());
        open();
    }
    void open() {
        form = std::make_unique<TDrawForm>();
        // Records every text from this opening on; the list survives a reopening unless cleared.
        QObject::connect(form->PaintBox1(), &TPaintBox::textDrawn, [this](int x, int y, const QString& text) {
            drawn.push_back({x, y, text});
        });
        form->show();
        QApplication::processEvents();
    }
    TPaintBox* box() { return form->PaintBox1(); }
    bool black(int x, int y) { return box()->canvas().pixelColor(x, y) == QColor(Qt::black); }
    // The y of the n-th log line from the top, using the line height that the window set.
    int line(int n) const { return n * drawTestState().LineHeight; }
    // The log's x: 100 left of the window's outer right edge (800 + 2 frame widths).
    static constexpr int kLogX = 808 - 100;
    // Log texts are told apart from counter texts by x alone.
    std::vector<Drawn> logLines() const {
        std::vector<Drawn> out;
        for (const Drawn& d : drawn)
            if (d.x == kLogX) out.push_back(d);
        return out;
    }
    std::vector<Drawn> counterTexts() const {
        std::vector<Drawn> out;
        for (const Drawn& d : drawn)
            if (d.x == kCounterX) out.push_back(d);
        return out;
    }

    test::TempMachineRoot root;
    test::FakeDriver driver;
    std::unique_ptr<TDrawForm> form;
    std::vector<Drawn> drawn;
};

TEST_F(DrawWindow, PressMoveReleaseDrawsTheTraceLogsAndShowsTheCountersTwice) {
    ASSERT_GT(drawTestState().LineHeight, 1);
    QTest::mousePress(box(), Qt::LeftButton, {}, QPoint(50, 60));
    QTest::mouseMove(box(), QPoint(80, 90));
    QTest::mouseRelease(box(), Qt::LeftButton, {}, QPoint(80, 90));

    EXPECT_EQ(logLines(), (std::vector<Drawn>{{kLogX, 0, "Left down            "},
                                              {kLogX, line(1), "Left up            "}}));
    EXPECT_TRUE(black(50, 60));
    // (65, 75) is the midpoint of the diagonal from (50, 60) to (80, 90); (80, 60) lies off the
    // line and stays white.
    EXPECT_TRUE(black(65, 75));
    EXPECT_TRUE(black(80, 90));
    EXPECT_FALSE(black(80, 60));
    // One request on the press and one on the release, each with a 20-byte reply buffer.
    EXPECT_EQ(driver.codes(), (std::vector<uint32_t>{CTL_GET_STATISTICS, CTL_GET_STATISTICS}));
    EXPECT_EQ(driver.last(CTL_GET_STATISTICS).outSize, 20u);
    const auto counters = counterTexts();
    // Four lines per request: index 2 is the press's PenDown line and index 7 the release's PenUp
    // line.
    ASSERT_EQ(counters.size(), 8u);
    EXPECT_EQ(counters[2], (Drawn{kCounterX, 140, "PenDown : 5"}));
    EXPECT_EQ(counters[7], (Drawn{kCounterX, 160, "PenUp : 4"}));
    EXPECT_FALSE(drawTestState().PenIsDown);
}

TEST_F(DrawWindow, PenLocationIsLoggedBeforeTheSegmentIsDrawn) {
    form->M1Click();
    ASSERT_TRUE(form->L1->isChecked());
    QTest::mousePress(box(), Qt::LeftButton, {}, QPoint(100, 45));
    bool segmentAlreadyDrawn = true;
    // Looks at the canvas at the moment the location text is written; the segment from (100, 45)
    // to (120, 45) would pass through (110, 45).
    QObject::connect(box(), &TPaintBox::textDrawn, [&](int, int, const QString& text) {
        if (text.startsWith('(')) segmentAlreadyDrawn = black(110, 45);
    });
    QTest::mouseMove(box(), QPoint(120, 45));
    EXPECT_EQ(logLines().back().text, "(120,45)" + QString(18, ' '));
    EXPECT_FALSE(segmentAlreadyDrawn);
    EXPECT_TRUE(black(110, 45));
}

TEST_F(DrawWindow, WithoutTheDriverNoCountersAreShown) {
    // The driver cannot be opened: the click's press and release are still logged and its dot is
    // drawn, but no counters appear.
    driver.available = false;
    QTest::mouseClick(box(), Qt::LeftButton, {}, QPoint(50, 60));
    EXPECT_TRUE(counterTexts().empty());
    EXPECT_EQ(logLines().size(), 2u);
    EXPECT_TRUE(black(50, 60));
}

TEST_F(DrawWindow, TheLogAndAPenLeftDownCarryOverToTheNextOpening) {
    for (int i = 0; i < 5; ++i) QTest::mouseClick(box(), Qt::LeftButton, {}, QPoint(300, 300));
    QTest::mousePress(box(), Qt::LeftButton, {}, QPoint(300, 300));  // 11th event, pen left down
    form->E1Click();
    EXPECT_FALSE(form->isVisible());
    drawn.clear();

    open();
    // The check mark belongs to the window and starts off again, while the log position and
    // PenIsDown come from the shared state.
    EXPECT_FALSE(form->L1->isChecked());
    EXPECT_FALSE(black(300, 300));  // a blank surface
    QTest::mouseMove(box(), QPoint(30, 30));
    // The new canvas's pen starts at (0, 0), so the line to (30, 30) passes through (15, 15).
    EXPECT_TRUE(black(15, 15));  // drawing goes on from the new canvas's pen position
    QTest::mouseRelease(box(), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(logLines().front(), (Drawn{kLogX, line(11), "Left up            "}));
}

TEST_F(DrawWindow, ClearScreenErasesEverythingButKeepsLogPositionAndPenLocationSwitch) {
    form->M1Click();
    QTest::mouseClick(box(), Qt::LeftButton, {}, QPoint(50, 60));
    const int logLine = drawTestState().LogLine;
    form->C1->trigger();
    QImage white(box()->canvas().size(), box()->canvas().format());
    white.fill(Qt::white);
    // Clear Screen leaves a canvas of the same size and format, all white.
    EXPECT_EQ(box()->canvas(), white);
    EXPECT_TRUE(form->L1->isChecked());
    EXPECT_EQ(drawTestState().LogLine, logLine);
}

TEST_F(DrawWindow, ADoubleClickIsLoggedBeforeItsPress) {
    // Sent directly, so only the double-click event reaches the box, without the presses and
    // releases around a real double click.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(40, 40), box()->mapToGlobal(QPointF(40, 40)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box(), &dbl);
    ASSERT_EQ(logLines().size(), 2u);
    EXPECT_EQ(logLines()[0].text, "Double Click      ");
    EXPECT_EQ(logLines()[1].text, "Left down            ");
}

TEST_F(DrawWindow, TheMenuOpensAtTheScreenCornerAndOnARightClick) {
    const QList<QAction*> items = form->PopupMenu1->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->text(), "&Show Pen Location");
    EXPECT_EQ(items[1]->text(), "&Clear Screen");
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3]->text(), "&Exit");

    // Button1 is found by its object name from the form file.
    QTest::mouseClick(form->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    EXPECT_TRUE(form->PopupMenu1->isVisible());
    // At the screen's corner (the menu keeps its own small distance from the screen's edges).
    EXPECT_LE(form->PopupMenu1->frameGeometry().topLeft().manhattanLength(), 4);
    form->PopupMenu1->hide();

    QTest::mouseClick(box(), Qt::RightButton, {}, QPoint(200, 150));
    EXPECT_EQ(logLines().back().text, "Right up           ");
    EXPECT_TRUE(form->PopupMenu1->isVisible());
    form->PopupMenu1->hide();

    // Exit from the menu ends the modal show.
    QTimer::singleShot(0, [&] { form->E1->trigger(); });
    // exec runs its own event loop, where the queued trigger closes the window and ends the modal
    // show.
    form->exec();
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
}  // namespace kv::panel
