// Apply: what is stored, what the driver and the outside programs get, and when it stops.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <csignal>
#include <cstring>

#include "panel/app/tests/apply_cancel_fixture.h"
#include "platform/devfile/socket_path.h"
#include "tests/support/fake_device_host.h"
#include "tests/support/seam_guard.h"

extern char** environ;

namespace kv::panel::handlers_test {
namespace {

using namespace std::chrono_literals;

// Compared character for character with the shown message box text.
const char* kRebootText = "Because ComPort is newly setted\nSystem must reboot!";

class Apply : public HandlerTest {
protected:
    void ok() { form->btnOk->click(); }
    // The marker file lives in the temporary root, so each test starts without it.
    std::string sideKeyMarker() { return (root.path() / "sidekey-started").string(); }
    // InstallDir + "\SideKey.exe", a script that notes its start.
    void installSideKey() {
        // The path under the root that the InstallDir value "C:\Program Files\Korvalen" from
        // install() resolves to.
        fs::path p = root.path() / "Program Files" / "Korvalen" / "SideKey.exe";
        fs::create_directories(p.parent_path());
        // Each run appends one "started" line.
        std::ofstream(p) << "#!/bin/sh\necho started >> '" << sideKeyMarker() << "'\n";
        // Without the execute bit the start would fail.
        fs::permissions(p, fs::perms::owner_all);
    }
};

TEST_F(Apply, UnchangedPortStoresEverythingSendsTheOptionsAndEnds) {
    // The sound box loads as checked from this value and is stored back unchanged.
    setDword(reg::kCtrlSound, 1);
    startPanel();
    // COM1 from install() gives this address.
    ASSERT_EQ(form->PORT->text(), "3F8H");
    form->cbLongBeep->setChecked(true);
    form->TrackBar1->setValue(700);  // 300 ms
    form->TrackBar2->setValue(20);   // area value 80
    ok();

    // The streamed message is evaluated only on failure, so front() is reached only when shown is
    // not empty.
    EXPECT_TRUE(shown.empty()) << shown.front().text.toStdString();
    EXPECT_TRUE(Terminated());
    EXPECT_FALSE(form->isVisible());
    // The expectations from here down show every setting written back, including ones left at
    // their loaded values.
    EXPECT_EQ(korvalenValue(reg::kIsComUserDef), dword(0));
    EXPECT_EQ(korvalenText(reg::kCfgCom), "COM1");
    EXPECT_EQ(korvalenText(reg::kCfgIrq), "4");
    EXPECT_EQ(korvalenText(reg::kCfgPort), "3F8H");
    // "3F8H" is stored as the pair {0x03, 0xF8}, and IRQ "4" is stored as {0x00, 0x04}.
    EXPECT_EQ(korvalenValue(reg::kPort), binary({0x03, 0xF8}));
    EXPECT_EQ(korvalenValue(reg::kIrq), binary({0x00, 0x04}));
    // The user IRQ is never written when the user-defined port is off.
    EXPECT_FALSE(korvalenValue(reg::kUserIrq));
    EXPECT_EQ(korvalenValue(reg::kCtrlRightPanel), dword(0));
    EXPECT_EQ(korvalenValue(reg::kCtrlSound), dword(1));
    EXPECT_EQ(korvalenValue(reg::kCtrlLongBeep), dword(1));
    EXPECT_EQ(korvalenValue(reg::kHideCursor), dword(0));
    EXPECT_EQ(korvalenValue(reg::kIsCursorOffset), dword(0));
    EXPECT_EQ(korvalenText(reg::kCursorOffsetDX), "0");
    EXPECT_EQ(korvalenValue(reg::kCfgDKSpeed), dword(300));
    EXPECT_EQ(korvalenValue(reg::kCfgDKArea), dword(80));
    EXPECT_EQ(korvalenValue(reg::kRestart), dword(0));
    // Texts are written without a terminating zero.
    EXPECT_EQ(korvalenValue(reg::kCfgPort)->data, Bytes({'3', 'F', '8', 'H'}));

    // Exactly these four requests, in this order, all over one connection.
    EXPECT_EQ(driver.requests, (std::vector<Request>{
                                   {7, {1, 0, 0, 0}},
                                   {6, {1, 0, 0, 0}},
                                   {13, {1}},
                                   {10, Bytes(11, 0)},
                               }));
    EXPECT_EQ(driver.opens, 1);
    EXPECT_EQ(driver.closes, 1);
}

// The request bytes depend on the 800x600 screen that the fixture sets.
TEST_F(Apply, CursorOffsetRecordOnAn800x600Screen) {
    setText(Hive::LocalMachine, reg::kKorvalenKey, reg::kCursorOffsetDX, "-5");
    setText(Hive::LocalMachine, reg::kKorvalenKey, reg::kCursorOffsetDY, "3");
    setDword(reg::kIsCursorOffset, 1);
    startPanel();
    ok();
    ASSERT_FALSE(driver.requests.empty());
    EXPECT_EQ(driver.requests.back(),
              (Request{10, {0x01, 0x01, 0x95, 0x01, 0x00, 0x00, 0x00, 0x47, 0x01, 0x00, 0x00}}));
    // The offset texts are written back as they were loaded.
    EXPECT_EQ(korvalenText(reg::kCursorOffsetDX), "-5");
    EXPECT_EQ(korvalenText(reg::kCursorOffsetDY), "3");
}

TEST_F(Apply, ChangedPortAnsweredNoStoresButSendsNothingAndAsksAgain) {
    startPanel();
    form->ComboBox1->setCurrentIndex(1);
    form->ComboBox1Change();  // as the user's choice of COM2 does
    // PORT follows the selection, using COM2_ADDR from install().
    ASSERT_EQ(form->PORT->text(), "2F8H");
    answers = {IDNO};
    ok();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text.toStdString(), kRebootText);
    EXPECT_EQ(shown[0].caption, "Reboot");
    EXPECT_EQ(shown[0].buttons, MsgButtons::YesNo);
    // The new port is stored before the question, so answering No keeps it without contacting the
    // driver.
    EXPECT_EQ(korvalenValue(reg::kPort), binary({0x02, 0xF8}));
    EXPECT_EQ(korvalenValue(reg::kIrq), binary({0x00, 0x03}));
    EXPECT_EQ(korvalenText(reg::kCfgCom), "COM2");
    EXPECT_TRUE(driver.requests.empty());
    EXPECT_EQ(driver.opens, 0);
    EXPECT_FALSE(Terminated());
    EXPECT_TRUE(form->isVisible());

    // A second OK asks the question again because the change is still unconfirmed.
    answers = {IDNO};
    ok();
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_FALSE(Terminated());
}

TEST_F(Apply, PendingRestartAsksEvenWithTheSamePort) {
    // A pending restart forces the question even though the port is unchanged; answering No leaves
    // Restart at 1.
    setDword(reg::kRestart, 1);
    startPanel();
    answers = {IDNO};
    ok();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(korvalenValue(reg::kRestart), dword(1));
}

TEST_F(Apply, ChangedPortAnsweredYesClearsRestartAndReloadsTheDriverHost) {
    // A stand-in driver host serving the device file's socket: it notes the restart asked of it.
    kv::test::FakeDeviceHost host;
    ASSERT_TRUE(host.started());

    setDword(reg::kRestart, 1);
    startPanel();
    form->ComboBox1->setCurrentIndex(1);
    form->ComboBox1Change();
    answers = {IDYES};
    ok();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(korvalenValue(reg::kRestart), dword(0));
    EXPECT_EQ(korvalenValue(reg::kPort), binary({0x02, 0xF8}));
    // One restart request reached the host.
    EXPECT_EQ(host.record(), "host 1\n");
    // The remaining steps ran while the PC restarts.
    EXPECT_EQ(codesSent(), (std::vector<uint32_t>{7, 6, 13, 10}));
    EXPECT_TRUE(Terminated());
}

TEST_F(Apply, OutsideMouseDriverLeavesTheTouchPortAlone) {
    struct Case {
        const char* port;
        std::optional<std::string> order;
    } cases[] = {
        {"3f8h", "COM2 COM3 COM4"}, {"03F8H", "COM2 COM3 COM4"}, {"2F8H", "COM1 COM3 COM4"},
        {"3e8h", "COM1 COM2 COM4"}, {"02E8h", "COM1 COM2 COM3"}, {"0x3F8", std::nullopt},
        {"3F8", std::nullopt},      {"3F8H ", std::nullopt},
    };
    setDword(reg::kIsComUserDef, 1);
    setText(Hive::LocalMachine, reg::kKorvalenKey, reg::kUserIrq, "4");
    for (const auto& c : cases) {
        auto s = store();
        // Recreating the key empty keeps one case's search order from reaching the next.
        s.deleteKey(Hive::LocalMachine, reg::kMouseWareKey);
        s.createKey(Hive::LocalMachine, reg::kMouseWareKey);
        setText(Hive::LocalMachine, reg::kKorvalenKey, reg::kUserPort, c.port);
        startPanel();
        ok();
        EXPECT_EQ(text(Hive::LocalMachine, reg::kMouseWareKey, reg::kPortSearchOrder), c.order) << c.port;
        // The user port is kept as typed, not normalised.
        EXPECT_EQ(korvalenText(reg::kUserPort), c.port);
        EXPECT_TRUE(Terminated()) << c.port;
    }
    // Without the outside driver's key nothing is created for it.
    store().deleteKey(Hive::LocalMachine, reg::kMouseWareKey);
    startPanel();
    ok();
    EXPECT_FALSE(store().keyExists(Hive::LocalMachine, reg::kMouseWareKey));
}

TEST_F(Apply, EmptyPortFieldIsRefusedAndNothingStored) {
    // The user-defined port is on but no user port value exists, so the field loads empty.
    setDword(reg::kIsComUserDef, 1);
    setText(Hive::LocalMachine, reg::kKorvalenKey, reg::kUserIrq, "4");
    startPanel();
    auto before = korvalenValues();
    ok();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "ComPort Setting is invalid !");
    EXPECT_EQ(shown[0].caption, "Korvalen Control Panel");
    EXPECT_EQ(korvalenValues().size(), before.size());
    EXPECT_FALSE(korvalenValue(reg::kCfgPort));
    EXPECT_FALSE(Terminated());
}

TEST_F(Apply, WithoutTheKorvalenKeyTheFirstWriteFails) {
    startPanel();
    // The key is deleted after loading, so only the writes see it missing.
    store().deleteKey(Hive::LocalMachine, reg::kKorvalenKey);
    ok();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Failed to set data for 'IsComUserDef'.");
    EXPECT_FALSE(store().keyExists(Hive::LocalMachine, reg::kKorvalenKey)) << "never created";
    EXPECT_TRUE(driver.requests.empty());
    EXPECT_FALSE(Terminated());
}

// The values are stored before Restart is read, which is why CfgPort holds the new text even
// though Apply stops.
TEST_F(Apply, MissingRestartWithUnchangedPortFailsAfterStoring) {
    startPanel();
    remove(Hive::LocalMachine, reg::kKorvalenKey, reg::kRestart);
    ok();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Failed to get data for 'Restart'.");
    EXPECT_EQ(korvalenText(reg::kCfgPort), "3F8H");
    EXPECT_TRUE(driver.requests.empty());
    EXPECT_FALSE(Terminated());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(Apply, WithoutTheDriverEverythingElseRuns) {
    // open() returns nullptr, so no requests are recorded.
    driver.available = false;
    Helper monitor({kvwin(), "listen", kv::kMonitorClass, kv::kMonitorCaption});
    ASSERT_TRUE(waitForWindow(kv::kMonitorClass, kv::kMonitorCaption));
    startPanel();
    form->cbHideCursor->setChecked(true);
    ok();
    EXPECT_TRUE(driver.requests.empty());
    EXPECT_EQ(korvalenValue(reg::kHideCursor), dword(1));
    EXPECT_EQ(monitor.line(), "1468 0 0");
    EXPECT_TRUE(Terminated());
}

TEST_F(Apply, HideCursorTwiceKeepsTheUsersOwnArrowAndShowingRestoresIt) {
    const std::string userArrow = "C:\\WINDOWS\\Cursors\\arrow_m.cur";
    const std::string blank = "C:\\WINDOWS\\Cursors\\Blank.cur";
    setText(Hive::CurrentUser, reg::kCursorsKey, reg::kArrow, userArrow);
    // The second run must keep the user's arrow as OldArrow instead of recording the blank cursor
    // as it.
    for (int run = 0; run < 2; ++run) {
        startPanel();
        form->cbHideCursor->setChecked(true);
        ok();
        EXPECT_EQ(text(Hive::CurrentUser, reg::kCursorsKey, reg::kArrow), blank);
        EXPECT_EQ(korvalenText(reg::kOldArrow), userArrow) << "run " << run;
        EXPECT_EQ(korvalenValue(reg::kHideCursor), dword(1));
        EXPECT_TRUE(win32::arrowCursorIsBlank());
    }
    startPanel();
    EXPECT_TRUE(form->cbHideCursor->isChecked());
    form->cbHideCursor->setChecked(false);
    ok();
    EXPECT_EQ(text(Hive::CurrentUser, reg::kCursorsKey, reg::kArrow), userArrow);
    EXPECT_FALSE(korvalenValue(reg::kOldArrow));
    EXPECT_EQ(korvalenValue(reg::kHideCursor), dword(0));
    EXPECT_FALSE(win32::arrowCursorIsBlank());
}

TEST_F(Apply, HidingWithoutAnArrowValueRestoresTheDefaultArrowLater) {
    startPanel();
    form->cbHideCursor->setChecked(true);
    ok();
    // With no Arrow value, OldArrow is stored as an empty text, and showing the cursor writes that
    // empty text back.
    EXPECT_EQ(korvalenText(reg::kOldArrow), "");
    startPanel();
    form->cbHideCursor->setChecked(false);
    ok();
    EXPECT_EQ(text(Hive::CurrentUser, reg::kCursorsKey, reg::kArrow), "");
    EXPECT_FALSE(korvalenValue(reg::kOldArrow));
    EXPECT_FALSE(win32::arrowCursorIsBlank());
}

TEST_F(Apply, HidingWithoutTheCursorsKeyFailsBeforeTheOffsetAndKeepsTheWindow) {
    store().deleteKey(Hive::CurrentUser, reg::kCursorsKey);
    startPanel();
    form->cbHideCursor->setChecked(true);
    ok();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Failed to set data for 'Arrow'.");
    // The failure comes after the first three requests and before request 10.
    EXPECT_EQ(codesSent(), (std::vector<uint32_t>{7, 6, 13}));
    EXPECT_EQ(driver.closes, driver.opens) << "the handle is closed on the error path too";
    EXPECT_FALSE(Terminated());
}

TEST_F(Apply, ShowingKeepsOldArrowWhenArrowCannotBeWritten) {
    // The cursor is shown because the box starts unchecked; the failed Arrow write leaves OldArrow
    // untouched.
    setText(Hive::LocalMachine, reg::kKorvalenKey, reg::kOldArrow, "C:\\mine.cur");
    store().deleteKey(Hive::CurrentUser, reg::kCursorsKey);
    startPanel();
    ok();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(korvalenText(reg::kOldArrow), "C:\\mine.cur");
}

TEST_F(Apply, SideKeyRunsExactlyWhileRightClickButtonIsChecked) {
    installSideKey();
    // Every start, known as soon as OK returns.
    std::vector<std::string> starts;
    // Records each program start as its command line, without waiting for the program.
    kv::test::SeamGuard startsSeen(win32::setProgramStartListener,
                                   [&](const std::string& commandLine) { starts.push_back(commandLine); });
    // Checked, not running: started from InstallDir.
    startPanel();
    form->cbRightClickButton->setChecked(true);
    ok();
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(waitForFirstLine(sideKeyMarker()), "started");
    fs::remove(sideKeyMarker());
    starts.clear();

    // Checked while it runs: not started twice.
    {
        // kvwin plays the SideKey window, so the panel finds it running.
        Helper sideKey({kvwin(), "listen", kv::kSideKeyClass, kv::kSideKeyCaption});
        ASSERT_TRUE(waitForWindow(kv::kSideKeyClass, kv::kSideKeyCaption));
        startPanel();
        ok();
        // Unchecked while it runs: told to stop.
        startPanel();
        form->cbRightClickButton->setChecked(false);
        ok();
        EXPECT_EQ(sideKey.line(), "1470 0 0");
    }
    // No start happened while the window existed, and the script never ran.
    EXPECT_EQ(starts, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(sideKeyMarker()));

    // Unchecked and not running: nothing; InstallDir missing: the start fails quietly.
    remove(Hive::LocalMachine, reg::kKorvalenKey, reg::kInstallDir);
    startPanel();
    form->cbRightClickButton->setChecked(true);
    ok();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(Terminated());
}

TEST_F(Apply, MonitorIsToldAfterTheSettingsAreStored) {
    Helper monitor({kvwin(), "listen", kv::kMonitorClass, kv::kMonitorCaption});
    ASSERT_TRUE(waitForWindow(kv::kMonitorClass, kv::kMonitorCaption));
    startPanel();
    ok();
    EXPECT_EQ(monitor.line(), "1468 0 0");
}

TEST_F(Apply, Message1135FromAnotherProgramAppliesAndEnds) {
    startPanel();
    form->cbSound->setChecked(true);
    // Posts message 1135 with the two given numbers to the main window; the pending sound change
    // is then applied as OK would apply it.
    Helper post({kvwin(), "post", kv::kMainFormClass, kv::kMainFormCaption, "1135", "12", "-3"});
    EXPECT_TRUE(pumpUntilTerminated());
    EXPECT_EQ(korvalenValue(reg::kCtrlSound), dword(1));
    // The same four requests as a click on OK sends.
    EXPECT_EQ(codesSent(), (std::vector<uint32_t>{7, 6, 13, 10}));
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
}  // namespace kv::panel::handlers_test
