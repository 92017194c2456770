// The control panel's advanced detection on an installed root: the warning window's button
// starts InstallDir\kvdetect.exe (the installation's copy of kvdetect), which finds touchsim on
// COM3, and the panel takes the port and IRQ from its kvmouse.cfg.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/kvmouse_cfg.h"
#include "common/messages.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/detect/advdetform.h"
#include "panel/detect/tests/detect_test_support.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/registry_store.h"
#include "platform/win32/win32.h"
#include "platform/winmsg/window_messages.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/programs.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"

namespace kv::detect {
namespace {

namespace fs = std::filesystem;
using registry::Hive;

TEST(AdvancedDetection, KvdetectFindsTouchsimOnCom3ForTheControlPanel) {
    kv::test::TempMachineRoot root;
    const QString savedCwd = QDir::currentPath();
    // Shortened timings for this test, so the probe ticks every 500 ms.
    test::FastTiming timing{
        {.probeTickMs = 500, .blockGapMs = 100, .resultLookPauseMs = 20, .warningBlinkMs = 500}};
    // Installing puts kvdetect.exe under Program Files/Korvalen of the temporary root, which the
    // next line checks.
    ASSERT_EQ(kv::test::runProgram("kvreg", {"install"}).exitCode, 0);
    const fs::path folder = root.path() / "Program Files" / "Korvalen";
    ASSERT_TRUE(fs::is_regular_file(folder / "kvdetect.exe")) << "the installation puts kvdetect.exe there";
    {
        // The port's IRQ as the user's machine has it, to be carried through kvmouse.cfg.
        registry::RegistryStore store(machine::registryFile());
        // An IRQ of 5 instead of COM3's usual 4 shows that the value travels from the store
        // through kvmouse.cfg into the panel's IRQ field.
        store.set(Hive::LocalMachine, reg::kKorvalenKey, "COM3_IRQ", registry::textValue("5", false));
    }
    // The simulated controller answers on COM3 as chip 3509, which the kvdetect tests find at
    // 19200 bit/s.
    test::TouchSim sim(3, "3509", "0131");

    QWidget mainWindow;
    AdvDetTargets targets = test::mainWindowTargets(mainWindow);
    std::vector<QString> messages;
    // Every message box is recorded and answered No; the test expects none.
    kv::test::SeamGuard responder(kv::panel::setMessageResponder, [&](const kv::panel::ShownMessage& m) {
        messages.push_back(m.text);
        return kv::panel::IDNO;
    });
    std::vector<uint32_t> posted;
    // A window registered under the main form's class and title records what is posted to it, so
    // the panel's request to apply the settings can be seen.
    auto registration = kv::win32::registerWindow(
        "TMainForm", "Korvalen Control Panel", [&](uint32_t m, uint32_t, int32_t) { posted.push_back(m); });

    {
        TAdvDetForm form(&mainWindow, targets);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QPushButton* button = form.Button1();
        // Through the window system's path; returns when the run is over.
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(&form, button->rect().center()));
        // The form has hidden itself by the time the click returns.
        EXPECT_FALSE(form.isVisible());
    }

    EXPECT_TRUE(messages.empty()) << "no reboot question";
    EXPECT_TRUE(targets.cbUserDefine->isChecked());
    EXPECT_EQ(targets.ComboBox1->currentText(), QStringLiteral("COM3"));
    // 3E8H is the PC's usual base address of COM3.
    EXPECT_EQ(targets.PORT->text(), QStringLiteral("3E8H"));
    EXPECT_EQ(targets.IRQ->text(), QStringLiteral("5"));
    EXPECT_FALSE(fs::exists(folder / kKvMouseCfgName)) << "read and deleted";
    // Waits up to 5000 ms, running events, for a message to reach the registered window.
    EXPECT_TRUE(kv::test::waitWithEvents([&] { return registration->poll() > 0 || !posted.empty(); },
                                         std::chrono::milliseconds(5000)));
    EXPECT_EQ(posted, std::vector<uint32_t>{kv::WM_APPLY_SETTINGS});
    // The simulator's log shows that the probe's commands reached it.
    EXPECT_TRUE(sim.output().contains(QLatin1String("cmd 02 80 00"))) << "the probe reached the controller";

    // Puts back the working directory saved at the start, in case the run changed it.
    QDir::setCurrent(savedCwd);
}

}  // namespace
}  // namespace kv::detect
