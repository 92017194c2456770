// Detect and Advance on the real main window, against emulated controllers and a stand-in
// kvdetect.exe.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "common/messages.h"
#include "common/value_names.h"
#include "panel/app/globals.h"
#include "panel/app/tests/panel_fixture.h"
#include "panel/detect/advdetform.h"
#include "panel/detect/program_folder.h"
#include "panel/detect/tests/detect_test_support.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/kvd_harness.h"
#include "tests/support/modal_windows.h"
#include "tests/support/seam_guard.h"

namespace kv::panel::test {
namespace {

namespace fs = std::filesystem;
using kv::detect::test::FastTiming;
using kv::detect::test::TouchSim;

class MainFormDetect : public PanelTest {
protected:
    FastTiming timing{{.probeTickMs = 120, .blockGapMs = 20, .resultLookPauseMs = 10, .warningBlinkMs = 50}};
    QString savedCwd = QDir::currentPath();
    // The program folder a test sets goes back to the installed one.
    kv::test::SeamGuard programFolder{[] { kv::detect::setProgramFolder({}); }};
    ~MainFormDetect() override { QDir::setCurrent(savedCwd); }
};

TEST_F(MainFormDetect, DetectFindsTheControllerOnItsPortAndLeavesTheDriversIrqAlone) {
    installDefaults();
    setText(reg::kCfgIrq, "4");
    setText(reg::kSupportChip, "3509");
    TouchSim onDriversIrq(1, "3507");  // COM1 shares IRQ 4 with the configured port
    TouchSim controller(2, "3509", "1a2b");
    TMainForm& f = openMainForm();
    ASSERT_TRUE(f.btnInitial->isEnabled());

    QTest::mouseClick(f.btnDetect, Qt::LeftButton);

    // No kvd serves the root: Initial, quiet as it is, says the driver cannot be loaded; the stored
    // "Fail" sends Detect down the probe path, and the chip found is the one supported.
    EXPECT_EQ(shownTexts(),
              QStringList{QStringLiteral("Can't load driver correctly !\nSystem may need reboot.")});
    EXPECT_FALSE(QuietInitial);
    EXPECT_EQ(f.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(f.IRQ->text(), QStringLiteral("3"));
    EXPECT_EQ(f.PORT->text(), QStringLiteral("2F8H"));
    EXPECT_EQ(f.szControllerType->text(), QStringLiteral("3509"));
    EXPECT_EQ(f.szFirmware->text(), QStringLiteral("1A2B"));
    EXPECT_EQ(f.szBaudRate->text(), QStringLiteral("19200"));
    EXPECT_EQ(f.szStatus->text(), QStringLiteral("Found"));
    EXPECT_EQ(f.btnDetect->text(), QStringLiteral("&Detect"));
    EXPECT_TRUE(f.btnDetect->isEnabled());
    EXPECT_FALSE(onDriversIrq.output().contains(QLatin1String("cmd")));
}

// With the driver host running on COM1, Detect lets the driver re-initialise the controller and
// shows what the driver stored.
// Space on Detect runs it; Detect disables itself meanwhile, and the focus must not pass to OK,
// where a second Space would apply the settings and end the program.
TEST_F(MainFormDetect, SpaceOnDetectLeavesTheFocusOffOk) {
    installDefaults();
    TMainForm& f = openMainForm();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.activateWindow();
    QApplication::setActiveWindow(&f);
    f.btnDetect->setFocus(Qt::TabFocusReason);
    QWidget* focusWhileBusy = nullptr;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, &f, [&] {
        if (!f.btnDetect->isEnabled() && QApplication::focusWidget() == f.btnOk) focusWhileBusy = f.btnOk;
    });
    probe.start(5);
    QTest::keyClick(f.windowHandle(), Qt::Key_Space);  // through the window, to the focused button
    probe.stop();
    EXPECT_NE(focusWhileBusy, f.btnOk) << "OK had the focus while Detect ran";
    EXPECT_EQ(QApplication::focusWidget(), f.btnDetect);
    QTest::keyClick(f.windowHandle(), Qt::Key_Space);  // Detect again, not OK
    EXPECT_FALSE(Terminated());
    EXPECT_TRUE(f.isVisible());
}

TEST_F(MainFormDetect, DetectTakesTheDriverPathWhileTheDriverRuns) {
    installDefaults();
    setBytes(reg::kPort, {0x03, 0xF8});
    setBytes(reg::kIrq, {0x00, 0x04});
    for (const char* name : {reg::kX1, reg::kY1}) setBytes(name, {0x00, 0x03});
    for (const char* name : {reg::kX2, reg::kY2}) setBytes(name, {0x00, 0xFC});
    setBytes(reg::kSwap, {0x00, 0x00});
    setText(reg::kCfgIrq, "4");
    setText(reg::kCfgPort, "3F8H");
    kv::test::KvdHarness system(root.path());
    system.startTouchsim("3509", 1, {"--firmware", "1a2b"});
    system.startKvd();
    auto vxdInit = [this] {
        const auto v = value(reg::kVxdInit);
        return v ? std::string(v->data.begin(), v->data.end()) : std::string();
    };
    ASSERT_TRUE(kv::test::waitWithEvents([&] { return vxdInit().rfind("Success", 0) == 0; },
                                         std::chrono::milliseconds(30000)))
        << "the driver did not initialise the controller";
    setText(reg::kVxdInit, "Fail");  // Initial must bring "Success" back itself

    TMainForm& f = openMainForm();
    ASSERT_TRUE(f.btnInitial->isEnabled());
    QTest::mouseClick(f.btnDetect, Qt::LeftButton);

    EXPECT_EQ(f.szStatus->text(), QStringLiteral("Loaded"));
    EXPECT_EQ(f.szControllerType->text(), QStringLiteral("3509"));
    EXPECT_EQ(f.szFirmware->text(), QStringLiteral("1a2b"));
    EXPECT_EQ(f.szBaudRate->text(), QStringLiteral("19200"));
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(f.IRQ->text(), QStringLiteral("4"));
    EXPECT_EQ(f.PORT->text(), QStringLiteral("3F8H"));
    EXPECT_TRUE(shownTexts().isEmpty()) << shownTexts().join(QLatin1Char('|')).toStdString();
}

TEST_F(MainFormDetect, AdvanceTakesKvdetectsPortAndAsksTheMainWindowToApply) {
    installDefaults();
    const fs::path folder = root.path() / "Program Files" / "Korvalen";
    fs::create_directories(folder);
    {
        std::ofstream script(folder / "kvdetect.exe");
        script << "#!/bin/sh\nprintf '\\000\\000\\000\\000\\000\\000\\000\\000\\000\\003\\000\\005' > r.tmp\n"
                  "head -c 31 /dev/zero >> r.tmp\nmv r.tmp kvmouse.cfg\n";
    }
    fs::permissions(folder / "kvdetect.exe", fs::perms::owner_all);
    kv::detect::setProgramFolder(QStringLiteral("C:\\Program Files\\Korvalen\\"));
    TMainForm& f = openMainForm();
    QSignalSpy received(&f, &TMainForm::windowMessageReceived);

    bool sawWarning = false;
    kv::test::withModalWindow([&] { QTest::mouseClick(f.btnAdvance, Qt::LeftButton); },
                              [&](QWidget* modal) {
                                  auto* warning = qobject_cast<kv::detect::TAdvDetForm*>(modal);
                                  if (!warning) return;
                                  sawWarning = true;
                                  QTest::mouseClick(warning->Button1(), Qt::LeftButton);
                              });

    ASSERT_TRUE(sawWarning);
    EXPECT_TRUE(f.cbUserDefine->isChecked());
    EXPECT_FALSE(f.ComboBox1->isEnabled()) << "the check box's click handler ran";
    EXPECT_TRUE(f.IRQ->isEnabled());
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(f.PORT->text(), QStringLiteral("3E8H"));
    EXPECT_EQ(f.IRQ->text(), QStringLiteral("5"));
    const auto restart = value(reg::kRestart);
    ASSERT_TRUE(restart);
    EXPECT_EQ(restart->data, (std::vector<uint8_t>{1, 0, 0, 0}));
    ASSERT_TRUE(received.count() > 0 || received.wait(30000));
    EXPECT_EQ(received[0][0].toUInt(), WM_APPLY_SETTINGS);
    EXPECT_FALSE(fs::exists(folder / "kvmouse.cfg"));
}

}  // namespace
}  // namespace kv::panel::test
