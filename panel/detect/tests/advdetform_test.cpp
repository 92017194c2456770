// Advanced detection with a script playing kvdetect.exe in the program's folder on the emulated
// drive C:, a main window registered by class and caption, and the message boxes answered.
#include "panel/detect/advdetform.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "common/messages.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/detect/kvmouse_cfg.h"
#include "panel/detect/program_folder.h"
#include "panel/detect/tests/detect_test_support.h"
#include "panel/settings/registry_access.h"
#include "platform/machine/machine_root.h"
#include "platform/winmsg/window_messages.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"

namespace kv::detect {
namespace {

namespace fs = std::filesystem;
using kv::settings::RootKey;
using kv::settings::TRegistry;

struct Posted {
    uint32_t msg;
    uint32_t wParam;
    int32_t lParam;
};

// A script for kvdetect.exe that writes a result of `length` bytes (port byte 9, IRQ byte 11)
// into its current folder after a pause; length 0 writes nothing.
std::string resultScript(int port, int irq, int length, const char* pause = "0.3") {
    // The file's bytes 0 to 8 are 1 to 9, byte 9 is the port, byte 10 is zero and byte 11 is the
    // IRQ: twelve bytes in all. head -c cuts that down to `length`, so 11 drops the IRQ byte.
    std::string s = "#!/bin/sh\nsleep " + std::string(pause) + "\n";
    if (length > 0) {
        // Twelve four-character octal escapes come to 48 characters plus the terminator, which
        // fits in 64.
        char bytes[64];
        std::snprintf(bytes, sizeof bytes, "\\001\\002\\003\\004\\005\\006\\007\\010\\011\\%03o\\000\\%03o",
                      port, irq);
        s += "printf '" + std::string(bytes) + "' | head -c " + std::to_string(length) + " > result.tmp\n";
        // Pads with zero bytes up to `length`; for example, 43 is 12 written bytes followed by 31
        // zeros.
        if (length > 12) s += "head -c " + std::to_string(length - 12) + " /dev/zero >> result.tmp\n";
        // Renamed only once complete, so the form never sees a partly written result.
        s += "mv result.tmp kvmouse.cfg\n";
    }
    return s;
}

// Each test gets a temporary machine root and short timings. The program folder is fixed to
// C:\Program Files\Korvalen, which is root/Program Files/Korvalen on the host. Every message box
// is recorded and answered with `answer`. A window registered as class TMainForm with the panel's
// caption records what is posted to it.
class AdvDetTest : public ::testing::Test {
protected:
    kv::test::TempMachineRoot root;
    test::FastTiming timing{
        {.probeTickMs = 120, .blockGapMs = 20, .resultLookPauseMs = 5, .warningBlinkMs = 20}};
    // Restored in the destructor, so a change of current folder during a test does not carry into
    // later tests.
    QString savedCwd = QDir::currentPath();
    fs::path folder;
    QWidget mainWindow;
    AdvDetTargets targets;
    std::vector<kv::panel::ShownMessage> messages;
    // IDNO declines the reboot question.
    int answer = kv::panel::IDNO;
    kv::test::SeamGuard responder{kv::panel::setMessageResponder, [this](const kv::panel::ShownMessage& m) {
                                      messages.push_back(m);
                                      return answer;
                                  }};
    kv::test::SeamGuard programFolder{setProgramFolder, QStringLiteral("C:\\Program Files\\Korvalen")};
    std::vector<Posted> posted;
    std::unique_ptr<kv::win32::RegisteredWindow> registration;

    AdvDetTest() {
        // The root must exist before the program folder is created inside it.
        kv::machine::ensureRoot();
        folder = root.path() / "Program Files" / "Korvalen";
        fs::create_directories(folder);
        targets = test::mainWindowTargets(mainWindow);
        registration = kv::win32::registerWindow("TMainForm", "Korvalen Control Panel",
                                                 [this](uint32_t m, uint32_t w, int32_t l) {
                                                     posted.push_back({m, w, l});
                                                 });
        // CfgCom is COM1 to match the default targets, and the key must exist for the Restart flag
        // to be written.
        createSettingsKey();
    }
    ~AdvDetTest() override { QDir::setCurrent(savedCwd); }

    void createSettingsKey() {
        TRegistry r;
        r.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenKey(kv::reg::kKorvalenKey, true));
        r.WriteString(kv::reg::kCfgCom, "COM1");
        r.CloseKey();
    }
    // nullopt when the key or the Restart value is absent, so "never written" can be told apart
    // from false.
    std::optional<bool> restartFlag() {
        TRegistry r;
        r.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
        if (!r.OpenKey(kv::reg::kKorvalenKey, false) || !r.ValueExists(kv::reg::kRestart))
            return std::nullopt;
        return r.ReadBool(kv::reg::kRestart);
    }
    // owner_all makes the script executable; a file written without this is the "cannot start"
    // case.
    void installDetector(const std::string& script) {
        const fs::path exe = folder / "kvdetect.exe";
        std::ofstream(exe) << script;
        fs::permissions(exe, fs::perms::owner_all);
    }
    // Writes a zero-filled file of `length` bytes with the given offsets set, used to plant a
    // result before a run.
    void writeResult(std::initializer_list<std::pair<size_t, uint8_t>> bytes,
                     size_t length = kKvMouseCfgSize) {
        std::string data(length, '\0');
        for (auto [offset, value] : bytes) data[offset] = char(value);
        std::ofstream(folder / kKvMouseCfgName, std::ios::binary) << data;
    }
    // Posted messages arrive asynchronously, so this processes events for up to three seconds
    // until one is delivered.
    void pumpPosted() {
        kv::test::waitWithEvents([this] { return registration->poll() > 0 || !posted.empty(); },
                                 std::chrono::milliseconds(3000));
    }
    // These are the defaults from mainWindowTargets together with CfgCom COM1; every path that
    // fails must leave them as they are.
    void expectTargetsUntouched() {
        EXPECT_FALSE(targets.cbUserDefine->isChecked());
        EXPECT_EQ(targets.IRQ->text(), QStringLiteral("4"));
        EXPECT_EQ(targets.PORT->text(), QStringLiteral("3F8H"));
        EXPECT_EQ(targets.ComboBox1->currentText(), QStringLiteral("COM1"));
    }
};

// Port number 3 maps to COM3 at 3E8H and IRQ 5 is taken as given. The result file is consumed,
// Restart is set, and WM_APPLY_SETTINGS is posted once with zero parameters.
TEST_F(AdvDetTest, ResultWrittenDuringTheWaitBecomesTheUserDefinedPort) {
    installDetector(resultScript(3, 5, 43));
    TAdvDetForm form(&mainWindow, targets);
    int blinks = 0;
    // Button1Click returns only after the run, so timer ticks counted here show that events were
    // handled during the wait.
    QObject::connect(&form.Timer1, &QTimer::timeout, [&] { ++blinks; });
    form.show();
    form.Button1Click();

    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(targets.cbUserDefine->isChecked());
    EXPECT_EQ(targets.IRQ->text(), QStringLiteral("5"));
    EXPECT_EQ(targets.PORT->text(), QStringLiteral("3E8H"));
    EXPECT_EQ(targets.ComboBox1->currentText(), QStringLiteral("COM3"));
    EXPECT_FALSE(fs::exists(folder / kKvMouseCfgName));
    EXPECT_EQ(restartFlag(), std::optional<bool>(true));
    EXPECT_TRUE(messages.empty());
    EXPECT_GT(blinks, 0) << "the window kept blinking while it waited";
    pumpPosted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].msg, kv::WM_APPLY_SETTINGS);
    EXPECT_EQ(posted[0].wParam, 0u);
    EXPECT_EQ(posted[0].lParam, 0);
}

// A left click on the shown window, through the window system's path.
void clickThroughWindow(QWidget* control) {
    // The point is given in top-level window coordinates because the click is sent to the window
    // handle rather than to the widget.
    QWidget* top = control->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      control->mapTo(top, control->rect().center()));
}

// The wait for the result keeps handling input; a second press must not start a second run.
TEST_F(AdvDetTest, Button1CannotBePressedAgainWhileARunLasts) {
    const std::string shebang = "#!/bin/sh\n";
    // After the shebang, each start appends "run" to the file starts; the one-second pause leaves
    // time for the second click.
    installDetector(shebang + "echo run >> starts\n" + resultScript(3, 5, 43, "1").substr(shebang.size()));
    TAdvDetForm form(&mainWindow, targets);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    bool pressedAgain = false;
    bool enabledDuringTheRun = true;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The timer fires inside the run's own event handling and waits until kvdetect.exe has
        // started.
        if (pressedAgain || !fs::exists(folder / "starts")) return;  // once kvdetect.exe runs
        pressedAgain = true;
        // The enabled state is read just before the second click is attempted.
        enabledDuringTheRun = form.Button1()->isEnabled();
        clickThroughWindow(form.Button1());
    });
    watch.start();
    clickThroughWindow(form.Button1());  // returns when the run is over
    watch.stop();
    ASSERT_TRUE(pressedAgain);
    EXPECT_FALSE(enabledDuringTheRun);
    std::ifstream starts(folder / "starts");
    const std::string all((std::istreambuf_iterator<char>(starts)), std::istreambuf_iterator<char>());
    // A single line means only one start.
    EXPECT_EQ(all, "run\n") << "kvdetect.exe started once";
    EXPECT_TRUE(messages.empty()) << "no reboot question";
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(targets.ComboBox1->currentText(), QStringLiteral("COM3"));
}

// One case plants an earlier result and the script writes nothing. The other writes 11 bytes,
// which is one short of the IRQ byte.
TEST_F(AdvDetTest, NoResultAsksForARebootAndChangesNothing) {
    struct Case {
        const char* name;
        bool staleFile;  // a result left from before the run
        int resultLength;
    } cases[] = {{"nothing written", true, 0}, {"result too short", false, 11}};
    for (const Case& c : cases) {
        messages.clear();
        // Port 1 and IRQ 4 would change the targets if this result were taken for the run's
        // output.
        if (c.staleFile) writeResult({{9, 1}, {11, 4}});
        installDetector(resultScript(2, 3, c.resultLength, "0"));
        TAdvDetForm form(&mainWindow, targets);
        form.show();
        form.Button1Click();
        // With the answer IDNO, the reboot question is the only effect.
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].text, QStringLiteral("Can't find Korvalen\nSystem must reboot!"));
        EXPECT_EQ(messages[0].caption, QStringLiteral("Reboot"));
        EXPECT_EQ(messages[0].buttons, kv::panel::MsgButtons::YesNo);
        EXPECT_FALSE(form.isVisible()) << c.name;
        expectTargetsUntouched();
        EXPECT_EQ(restartFlag(), std::nullopt) << c.name;
        if (c.staleFile) {
            EXPECT_FALSE(fs::exists(folder / kKvMouseCfgName)) << "the old result was deleted";
        }
        // Each case starts without a result file.
        fs::remove(folder / kKvMouseCfgName);
    }
    // Zero means neither case posted anything to the main window.
    EXPECT_EQ(registration->poll(), 0);
}

// Port number 7 has no entry in the table, so PORT and ComboBox1 stay as they were. The IRQ,
// user-define check, Restart flag and posted message still follow.
TEST_F(AdvDetTest, PortNumberOutsideTheTableSetsOnlyTheIrq) {
    installDetector(resultScript(7, 10, 43, "0"));
    TAdvDetForm form(&mainWindow, targets);
    form.show();
    form.Button1Click();
    EXPECT_TRUE(targets.cbUserDefine->isChecked());
    EXPECT_EQ(targets.IRQ->text(), QStringLiteral("10"));
    EXPECT_EQ(targets.PORT->text(), QStringLiteral("3F8H"));
    EXPECT_EQ(targets.ComboBox1->currentText(), QStringLiteral("COM1"));
    EXPECT_EQ(restartFlag(), std::optional<bool>(true));
    pumpPosted();
    EXPECT_EQ(posted.size(), 1u);
}

// A detection program that is there but cannot start is ignored; a missing one is named, so
// that the button never seems to do nothing. The window stays open either way.
TEST_F(AdvDetTest, DetectorThatCannotStartLeavesTheWindowOpen) {
    struct Case {
        const char* name;
        bool present;
        size_t messages;
    } cases[] = {{"kvdetect.exe not executable", true, 0}, {"kvdetect.exe missing", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        // Each case starts from a known state of the program file.
        fs::remove(folder / "kvdetect.exe");
        if (c.present) std::ofstream(folder / "kvdetect.exe") << "not a program";
        TAdvDetForm form(&mainWindow, targets);
        form.show();
        // Sent straight to the button, which returns once the start has failed.
        QTest::mouseClick(form.Button1(), Qt::LeftButton);
        EXPECT_TRUE(form.isVisible());
        ASSERT_EQ(messages.size(), c.messages);
        if (!c.present) {
            EXPECT_EQ(messages[0].text,
                      QStringLiteral("The detection program C:\\Program Files\\Korvalen\\kvdetect.exe is "
                                     "missing.\nRun \"kvreg install\" to put it in place, then try again."));
            EXPECT_EQ(messages[0].caption, QStringLiteral("Advance Detect"));
        }
        EXPECT_EQ(restartFlag(), std::nullopt);
        expectTargetsUntouched();
    }
}

// Without the key, writing Restart fails and the application's error box reports it.
TEST_F(AdvDetTest, MissingSettingsKeyIsReportedAndTheWindowStaysOpen) {
    kv::registry::RegistryStore::openDefault().deleteKey(kv::registry::Hive::LocalMachine,
                                                         kv::reg::kKorvalenKey);
    installDetector(resultScript(3, 5, 43, "0"));
    TAdvDetForm form(&mainWindow, targets);
    form.show();
    QTest::mouseClick(form.Button1(), Qt::LeftButton);  // through the application's error box
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Failed to set data for 'Restart'."));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(registration->poll(), 0) << "nothing posted";
}

// Both keys must close the form; the script would create "started" if it were run.
TEST_F(AdvDetTest, EscapeAndEnterGoBackWithoutRunningAnything) {
    installDetector("#!/bin/sh\ntouch started\n");
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        TAdvDetForm form(&mainWindow, targets);
        form.show();
        QTest::keyClick(&form, key);
        EXPECT_FALSE(form.isVisible()) << key;
    }
    EXPECT_FALSE(fs::exists(folder / "started"));
    expectTargetsUntouched();
}

TEST_F(AdvDetTest, WarningBlinksAndTheWindowLooksRight) {
    TAdvDetForm form(&mainWindow, targets);
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Advance Detect"));
    // Button2 is the default, so Enter takes the same way back as Escape.
    EXPECT_TRUE(form.Button2()->isDefault());
    EXPECT_TRUE(form.Label1()->isVisible());
    if (const char* dir = std::getenv("KV_SCREENSHOT_DIR"))
        form.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/warning_window.png"));
    // A full blink: the label first hides, then shows again, each within five seconds.
    EXPECT_TRUE(kv::test::waitWithEvents([&] { return !form.Label1()->isVisible(); },
                                         std::chrono::milliseconds(5000)));
    EXPECT_TRUE(kv::test::waitWithEvents([&] { return form.Label1()->isVisible(); },
                                         std::chrono::milliseconds(5000)));
}

// The 0x7F fill leaves only offsets 9 and 11 meaningful. Lengths 12, 43 and 60 are read; 11 and 0
// are refused, and the presence check agrees with the reader.
TEST(KvMouseCfg, ReadsPortAndIrqFromAtLeastTwelveBytes) {
    kv::test::TempMachineRoot root;
    const fs::path file = root.path() / "kvmouse.cfg";
    for (size_t length : {size_t(43), size_t(12), size_t(11), size_t(0), size_t(60)}) {
        std::string data(length, '\x7F');
        if (length > 11) {
            data[9] = 4;
            data[11] = 12;
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
        const auto r = readKvMouseCfg(file);
        EXPECT_EQ(kvMouseResultPresent(file), length >= 12) << length;
        ASSERT_EQ(r.has_value(), length >= 12) << length;
        if (r) {
            EXPECT_EQ(r->portNumber, 4);
            EXPECT_EQ(r->irq, 12);
        }
    }
    fs::remove(file);
    // A folder with the result's name is neither present nor readable.
    fs::create_directory(file);
    EXPECT_FALSE(kvMouseResultPresent(file)) << "a folder of that name does not count";
    EXPECT_FALSE(readKvMouseCfg(file));
}

}  // namespace
}  // namespace kv::detect
