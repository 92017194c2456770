// Every window scaled from its 120-dpi design to screens of 96, 120 and 144 dpi: its size, and
// nothing clipped (each control inside its parent, each text and picture inside its control).
// The dpi of a Qt program is fixed when its QApplication starts, so each screen is a run of this
// program of its own (ScaledWindows.*, started by DesignScale.* with QT_FONT_DPI set); the push
// buttons once more as an X server shows them (ScaledWindowsOnX.*, on an Xvfb of the test's own).
#include "panel/app/design_scale.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "panel/app/run_panel.h"
#include "panel/app/tests/panel_fixture.h"
#include "panel/calib/errorform.h"
#include "panel/detect/advdetform.h"
#include "panel/detect/detectform.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb_display.h"

namespace kv::panel::test {
namespace {

constexpr const char* kChildMark = "KV_SCALED_WINDOWS_RUN";

struct Screen {
    int dpi;
    QSize main;     // design 552x420
    QSize probe;    // 242x57
    QSize warning;  // 450x328
    QSize error;    // 328x124
};
const Screen kScreens[] = {
    {96, {442, 336}, {194, 46}, {360, 262}, {262, 99}},
    {120, {552, 420}, {242, 57}, {450, 328}, {328, 124}},
    {144, {662, 504}, {290, 68}, {540, 394}, {394, 149}},
};

// --- the runs, one per screen -----------------------------------------------------------------

TEST(DesignScale, EveryWindowFitsAtEachDpi) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    for (const Screen& s : kScreens) {
        SCOPED_TRACE(s.dpi);
        setenv(kChildMark, "1", 1);
        setenv("QT_FONT_DPI", std::to_string(s.dpi).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::string output;
        const int status = kv::test::runProgram(self, {"--gtest_filter=ScaledWindows.*"}, output);
        unsetenv(kChildMark);
        unsetenv("QT_FONT_DPI");
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 4 tests"), std::string::npos) << output;
    }
}

TEST(DesignScale, PushButtonsOnAnXServer) {
    kv::test::XvfbDisplay display(1024, 768);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    setenv(kChildMark, "1", 1);
    setenv("QT_FONT_DPI", "120", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::string output;
    const int status = kv::test::runProgram(self, {"--gtest_filter=ScaledWindowsOnX.*"}, output);
    unsetenv(kChildMark);
    unsetenv("QT_FONT_DPI");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// --- inside one run ----------------------------------------------------------------------------

const Screen* currentScreen() {
    const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    for (const Screen& s : kScreens)
        if (s.dpi == dpi) return &s;
    return nullptr;
}

QString nameOf(const QWidget* w) {
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

bool fitsIn(QSize need, QSize room) {
    return need.width() <= room.width() && need.height() <= room.height();
}

QString sizeText(QSize s) {
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// What a control needs to show all of its content; an empty size when there is nothing to check.
QSize contentNeed(QWidget* w, QSize& room) {
    const QFontMetrics fm(w->font());
    const int frame = w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
    room = w->size();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        room = label->contentsRect().size();
        if (!label->pixmap().isNull()) return label->pixmap().deviceIndependentSize().toSize();
        if (label->text().isEmpty()) return {};
        if (label->wordWrap()) return {0, label->heightForWidth(label->width())};
        return fm.size(Qt::TextShowMnemonic, label->text());
    }
    if (auto* box = qobject_cast<QCheckBox*>(w)) return {box->sizeHint().width(), fm.height()};
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        if (button->text().isEmpty()) return button->iconSize() + QSize(2 * frame, 2 * frame);
        return fm.size(Qt::TextShowMnemonic, button->text()) + QSize(2 * frame + 2, 2 * frame);
    }
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return {fm.horizontalAdvance(group->title()) + 16, fm.height()};
    if (auto* slider = qobject_cast<QSlider*>(w)) return {0, slider->sizeHint().height()};  // ticks included
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) return {0, fm.height() + 2 * frame};
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) return {tabs->tabBar()->sizeHint().width(), 0};
    return {};
}

void checkFits(QWidget* container, QStringList& problems);

void checkControl(QWidget* parent, QWidget* w, QStringList& problems) {
    // Inside a group box: below its title and inside its frame; inside a panel: inside its bevel.
    QRect parentRoom = parent->rect();
    if (qobject_cast<QGroupBox*>(parent))
        parentRoom.adjust(1, QFontMetrics(parent->font()).height(), -1, -1);
    else if (qobject_cast<QFrame*>(parent))
        parentRoom = parent->contentsRect();
    if (!parentRoom.contains(w->geometry()))
        problems << QStringLiteral("%1 at (%2,%3) %4 is outside %5's %6")
                        .arg(nameOf(w))
                        .arg(w->x())
                        .arg(w->y())
                        .arg(sizeText(w->size()), nameOf(parent), sizeText(parentRoom.size()));
    QSize room;
    const QSize need = contentNeed(w, room);
    if ((need.width() > 0 || need.height() > 0) && !fitsIn(need, room))
        problems << QStringLiteral("%1 needs %2 but has %3").arg(nameOf(w), sizeText(need), sizeText(room));
    if (auto* edit = qobject_cast<QAbstractScrollArea*>(w)) {
        if (edit->verticalScrollBar()->maximum() > 0 || edit->horizontalScrollBar()->maximum() > 0)
            problems << QStringLiteral("%1 has to scroll").arg(nameOf(w));
    }
}

// The same walk as the scaling: the children the design places, at any depth.
void checkFits(QWidget* container, QStringList& problems) {
    for (QObject* child : container->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow()) continue;
        checkControl(container, w, problems);
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) checkFits(tabs->widget(i), problems);
        } else if (qobject_cast<QGroupBox*>(w) || w->metaObject() == &QFrame::staticMetaObject ||
                   w->metaObject() == &QWidget::staticMetaObject) {
            checkFits(w, problems);
        }
    }
}

class ScaledWindows : public PanelTest {
protected:
    void SetUp() override {
        if (!std::getenv(kChildMark)) GTEST_SKIP() << "run by DesignScale.EveryWindowFitsAtEachDpi";
        screen = currentScreen();
        ASSERT_TRUE(screen) << "QT_FONT_DPI of a screen in the table";
        usePanelLook(*qApp);
        installDefaults();
        openMainForm();
        ASSERT_EQ(form().logicalDpiY(), screen->dpi);
        ASSERT_DOUBLE_EQ(form().devicePixelRatio(), 1.0) << "the window scales itself, Qt does not";
    }
    void expectNothingClipped(QWidget& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        expectContentFits(window);
    }
    void expectContentFits(QWidget& window) {
        QStringList problems;
        checkFits(&window, problems);
        EXPECT_TRUE(problems.isEmpty()) << screen->dpi << " dpi:\n" << problems.join('\n').toStdString();
    }
    const Screen* screen = nullptr;
};

TEST_F(ScaledWindows, MainWindow) {
    TMainForm& f = form();
    EXPECT_EQ(f.size(), screen->main);
    expectNothingClipped(f);
    // KV_SCREENSHOT_DIR: pictures of the five tabs at this dpi, to look at.
    if (const char* dir = std::getenv("KV_SCREENSHOT_DIR")) {
        for (int i = 0; i < f.PageControl1->count(); ++i) {
            f.PageControl1->setCurrentIndex(i);
            f.grab().save(QStringLiteral("%1/main-%2dpi-%3.png")
                              .arg(QString::fromLocal8Bit(dir))
                              .arg(screen->dpi)
                              .arg(i));
        }
    }
    // Detect's busy caption has to fit as well.
    f.btnDetect->setText(QStringLiteral("Detecting Device ..."));
    QSize room;
    EXPECT_TRUE(fitsIn(contentNeed(f.btnDetect, room), room)) << "Detecting Device ...";
    // Push buttons are drawn as large as they are placed: the jog buttons' bevel reaches their
    // corners (no margin of the window's colour around it), 20x20 at 120 dpi.
    for (QPushButton* b : {f.btnUp, f.btnRight, f.btnDown, f.btnLeft, f.btnOk, f.btnDetect}) {
        const QImage shown = b->grab().toImage();
        const QColor window = b->palette().color(QPalette::Window);
        EXPECT_NE(shown.pixelColor(0, 0), window)
            << nameOf(b).toStdString() << " at " << screen->dpi << " dpi";
        EXPECT_NE(shown.pixelColor(shown.width() - 1, shown.height() - 1), window)
            << nameOf(b).toStdString() << " at " << screen->dpi << " dpi";
    }
    EXPECT_EQ(f.btnUp->size(), designToScreen(&f, QSize(20, 20)));
    // The cursor test panel and its pictures at their scaled sizes.
    EXPECT_EQ(f.Panel2->size(), designToScreen(&f, QSize(100, 90)));
    EXPECT_EQ(f.movecur->size(), designToScreen(&f, QSize(11, 19)));
}

class ScaledWindowsOnX : public ScaledWindows {};

// The pixels the X server shows (read back from its screen, not the widgets' own painting): each
// push button's bevel reaches the corners of the place it was given, 20x20 for a jog button.
TEST_F(ScaledWindowsOnX, PushButtonsAsTheXServerShowsThem) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TMainForm& f = form();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    const QList<QPushButton*> buttons{f.btnUp, f.btnRight, f.btnDown, f.btnLeft, f.btnOk, f.btnDetect};
    QScreen* xScreen = f.screen();
    // The corners of a button's place on the screen, in the window's colour where the bevel does
    // not reach them.
    auto bareCorners = [&](QPushButton* b) {
        const QPoint at = b->mapToGlobal(QPoint(0, 0));
        const QImage shown = xScreen->grabWindow(0, at.x(), at.y(), b->width(), b->height()).toImage();
        const QRgb window = b->palette().color(QPalette::Window).rgb();
        QStringList bare;
        for (const QPoint corner : {QPoint(0, 0), QPoint(b->width() - 1, 0), QPoint(0, b->height() - 1),
                                    QPoint(b->width() - 1, b->height() - 1)}) {
            if (shown.size() != b->size() || shown.pixel(corner) == window)
                bare << QStringLiteral("%1 (%2,%3)").arg(nameOf(b)).arg(corner.x()).arg(corner.y());
        }
        return bare;
    };
    for (QPushButton* b : buttons) {
        for (int i = 0; i < f.PageControl1->count(); ++i)  // the tab page that holds it, in front
            if (f.PageControl1->widget(i)->isAncestorOf(b)) f.PageControl1->setCurrentIndex(i);
        // The X server has the pixels once Qt has painted and sent them; until then the corners
        // are another page's or the root window's, so wait for the bevel rather than for a time.
        EXPECT_TRUE(QTest::qWaitFor([&] { return bareCorners(b).isEmpty(); }, 10000))
            << "bare corners: " << bareCorners(b).join(QStringLiteral(", ")).toStdString();
    }
    EXPECT_EQ(f.btnUp->size(), QSize(20, 20));
}

TEST_F(ScaledWindows, ProbeWindow) {
    kv::detect::TDetectForm probe(&form());
    EXPECT_EQ(probe.size(), screen->probe);
    // Shown, it would probe its port at once; its layout is all that matters here.
    probe.layout()->activate();
    probe.Panel1()->setText(QStringLiteral("Detecting on COM4  ..."));
    expectContentFits(probe);
}

TEST_F(ScaledWindows, AdvancedDetectionWarning) {
    kv::detect::TAdvDetForm warning(&form(),
                                    {form().cbUserDefine, form().IRQ, form().PORT, form().ComboBox1});
    EXPECT_EQ(warning.size(), screen->warning);
    expectNothingClipped(warning);
}

TEST_F(ScaledWindows, InitialErrorWindow) {
    TErrorForm error(&form());
    error.Timer1->stop();
    EXPECT_EQ(error.size(), screen->error);
    expectNothingClipped(error);
}

}  // namespace
}  // namespace kv::panel::test
