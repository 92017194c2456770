// Where the panel's windows appear under a window manager that frames them (openbox on an Xvfb of
// the test's own), at 96 and 144 dpi: every top-level window the panel shows, message boxes
// included, centred on the screen by its whole frame, title bar included, as read back from the X
// server; none offered a maximise box (all are fixed in size); OK drawn as the default button. The X
// platform and the dpi are chosen when the QApplication starts, so the windows are shown in a run
// of this program of its own (WindowsOnX.*, started by WindowPlace.*).
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include "panel/app/application.h"
#include "panel/app/run_panel.h"
#include "panel/app/tests/panel_fixture.h"
#include "panel/calib/errorform.h"
#include "panel/detect/advdetform.h"
#include "tests/support/child_process.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"
#include "tests/support/x_window_manager.h"
#include "tests/support/xvfb_display.h"

namespace kv::panel::test {
namespace {

using kv::test::FramedWindow;
using kv::test::WindowArea;

constexpr const char* kChildMark = "KV_WINDOW_PLACE_RUN";
// The screen as the fixture gives it to the panel (win32::GetSystemMetrics), and the display's.
constexpr int kScreenWidth = 800, kScreenHeight = 600;

bool centred(const WindowArea& a) {
    return std::abs(2 * a.x + a.width - kScreenWidth) <= 2 * 2 &&
           std::abs(2 * a.y + a.height - kScreenHeight) <= 2 * 2;
}
std::string describe(const WindowArea& a) {
    return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) + "+" +
           std::to_string(a.y);
}

class WindowPlace : public ::testing::TestWithParam<int> {};

TEST_P(WindowPlace, EveryWindowCentredByItsFrameUnderAWindowManager) {
    kv::test::XvfbDisplay display(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(display.running()) << display.why();
    display.exportEnvironment();
    kv::test::TempMachineRoot files;
    kv::test::XWindowManager wm(files.path() / "wm");
    ASSERT_TRUE(wm.running()) << wm.why();
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::string output;
    int status = -1;
    {
        const kv::test::EnvGuard mark(kChildMark, "1");
        const kv::test::EnvGuard onX("QT_QPA_PLATFORM", "xcb");
        const kv::test::EnvGuard dpi("QT_FONT_DPI", std::to_string(GetParam()).c_str());
        status = kv::test::runProgram(self, {"--gtest_filter=WindowsOnX.*:*MessageBoxesOnX.*"}, output);
    }
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 10 tests"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Dpi, WindowPlace, ::testing::Values(96, 144),
                         [](const auto& info) { return std::to_string(info.param); });

// --- inside the run on the X display ------------------------------------------------------------

// A window the panel showed, as the window manager framed it.
struct Seen {
    QString title;
    FramedWindow shown;
    bool maximisable = false;
};

class WindowsOnX : public PanelTest {
protected:
    void SetUp() override {
        if (!std::getenv(kChildMark))
            GTEST_SKIP() << "run by WindowPlace.EveryWindowCentredByItsFrameUnderAWindowManager";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        usePanelLook(*qApp);
        installDefaults();
        openMainForm();
    }

    // Runs open, which shows windows (and may wait in a modal loop of its own meanwhile). Each top-
    // level window it shows is looked at once the window manager has framed it and it has centred
    // itself (or 30 s have passed), then closed (but the main window).
    std::vector<Seen> showing(const std::function<void()>& open) {
        std::set<QWidget*> before;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) before.insert(w);
        std::vector<Seen> seen;
        QDeadlineTimer deadline(30000);
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible() || before.count(w)) continue;
                const Qt::WindowType type = w->windowType();
                if (type != Qt::Window && type != Qt::Dialog) continue;  // menus, tips
                const FramedWindow shown = kv::test::windowFrame(w->winId());
                if ((shown.frame.x == -1 || !centred(shown.frame)) && !deadline.hasExpired()) continue;
                seen.push_back({w->windowTitle(), shown, kv::test::windowManagerAllowsMaximise(w->winId())});
                saveScreen(w->windowTitle());
                before.insert(w);
                if (w == &form()) continue;
                if (auto* dialog = qobject_cast<QDialog*>(w))
                    dialog->reject();
                else
                    w->close();
            }
        });
        look.start();
        open();
        (void)QTest::qWaitFor([&] { return !seen.empty(); }, 35000);
        return seen;
    }

    // With KV_WINDOW_SHOTS set, the whole screen as the X server shows it, for a person to look at.
    static void saveScreen(const QString& title) {
        const QString dir = qEnvironmentVariable("KV_WINDOW_SHOTS");
        if (dir.isEmpty()) return;
        const QString name =
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())
                .replace(QLatin1Char('/'), QLatin1Char('-'));
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            dir + QStringLiteral("/%1dpi-%2-%3.png").arg(qEnvironmentVariable("QT_FONT_DPI"), name, title));
    }

    static void expectCentredByItsFrame(const std::vector<Seen>& seen, const QString& title) {
        ASSERT_EQ(seen.size(), 1u) << title.toStdString() << ": windows shown";
        const Seen& s = seen.front();
        EXPECT_EQ(s.title, title);
        EXPECT_TRUE(centred(s.shown.frame)) << title.toStdString() << ": frame " << describe(s.shown.frame)
                                            << ", client " << describe(s.shown.client);
        // The window manager did frame it: a title bar above the client.
        EXPECT_GT(s.shown.frame.height, s.shown.client.height + 10) << title.toStdString();
        EXPECT_FALSE(s.maximisable) << title.toStdString() << ": fixed in size, yet offered a maximise box";
    }
};

TEST_F(WindowsOnX, MainWindowWithOkAsTheDefaultButton) {
    expectCentredByItsFrame(showing([&] { form().show(); }), applicationTitle());
    // OK's default frame, as the X server shows it: a dark line all round the button; Cancel has
    // the light edge of a raised button there.
    ASSERT_TRUE(form().btnOk->isDefault());
    QScreen* screen = QGuiApplication::primaryScreen();
    auto topRow = [&](QPushButton* b) {
        const QPoint at = b->mapToGlobal(QPoint(0, 0));
        return screen->grabWindow(0, at.x(), at.y(), b->width(), b->height()).toImage();
    };
    auto darkAllRound = [](const QImage& image) {
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, 0)) > 64 || qGray(image.pixel(x, image.height() - 1)) > 64) return false;
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(0, y)) > 64 || qGray(image.pixel(image.width() - 1, y)) > 64) return false;
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return darkAllRound(topRow(form().btnOk)); }, 10000));
    EXPECT_FALSE(darkAllRound(topRow(form().btnCancel)));
}

TEST_F(WindowsOnX, AdvancedDetectionWarning) {
    form().show();
    kv::detect::TAdvDetForm warning(&form(),
                                    {form().cbUserDefine, form().IRQ, form().PORT, form().ComboBox1});
    expectCentredByItsFrame(showing([&] { warning.show(); }), QStringLiteral("Advance Detect"));
}

TEST_F(WindowsOnX, InitialErrorWindow) {
    form().show();
    TErrorForm::setSelfCloseIntervalForTests(60000);  // looked at, then closed, by the test
    TErrorForm errorForm(&form());
    expectCentredByItsFrame(showing([&] { errorForm.exec(); }), QStringLiteral("Initial Error"));
}

// Every message box goes through one function; each as the panel shows it, with the main window
// behind it or, at start-up, before there is any.
struct BoxCase {
    const char* name;
    bool mainWindowShown;
    std::function<void()> show;
    const char* caption;
};

class MessageBoxesOnX : public WindowsOnX, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxesOnX, CentredByItsFrame) {
    const BoxCase& c = GetParam();
    setMessageResponder({});  // the boxes themselves, not the fixture's answers
    if (c.mainWindowShown) form().show();
    expectCentredByItsFrame(showing(c.show), QString::fromLatin1(c.caption));
}

void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

const BoxCase kBoxes[] = {
    {"NotInstalled", false, [] { ShowMessage(QStringLiteral("Korvalen not installed correctly!")); },
     kApplicationTitle},
    {"DriverVersion", false,
     [] {
         ShowMessage(QStringLiteral("Program can't work with the driver on system\nDriver version : 2.0"));
     },
     kApplicationTitle},
    {"StartupError", false, [] { ShowException(std::runtime_error("cannot read the registry")); },
     kApplicationTitle},
    {"ComPortInvalid", true, [] { ShowMessage(QStringLiteral("ComPort Setting is invalid !")); },
     kApplicationTitle},
    {"Reboot", true,
     [] {
         MessageBox(QStringLiteral("Because ComPort is newly setted\nSystem must reboot!"),
                    QStringLiteral("Reboot"), MsgButtons::YesNo);
     },
     "Reboot"},
    {"DetectorMissing", true,
     [] {
         MessageBox(QString::fromLatin1(kv::detect::kNoDetectorText)
                        .arg(QStringLiteral("C:\\KORVALEN\\kvdetect.exe")),
                    QString::fromLatin1(kv::detect::kNoDetectorCaption), MsgButtons::Ok, MsgIcon::Warning);
     },
     "Advance Detect"},
    {"HandlerError", true, [] { ShowException(std::runtime_error("cannot open the port")); },
     kApplicationTitle},
};

INSTANTIATE_TEST_SUITE_P(Panel, MessageBoxesOnX, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::panel::test
