// Start-up load: what the main window shows and what the program keeps after reading a store.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/value_names.h"
#include "panel/app/globals.h"
#include "panel/app/run_panel.h"
#include "panel/app/tests/panel_fixture.h"
#include "platform/win32/win32.h"
#include "tests/support/temp_root.h"

namespace kv::panel::test {
namespace {

using registry::Hive;

// The expected message is this prefix followed by the stored driver version, or by "Unknown" when
// no version value exists.
const QString kWrongDriver =
    QStringLiteral("Program can't work with the driver on system\nDriver version : ");

// Every test starts from installDefaults(), so each case only changes the values it names.
class StartupLoad : public PanelTest {
protected:
    void SetUp() override { installDefaults(); }
    // Returns ComboBox1's item texts in list order, so they can be compared with the expected port
    // names.
    QStringList comboItems() {
        QStringList items;
        for (int i = 0; i < form().ComboBox1->count(); ++i) items << form().ComboBox1->itemText(i);
        return items;
    }
};

// "3.10" runs like "3.1.01" because both start with "3.1"; "3.2.0" does not, and a missing value
// is shown as "Unknown".
TEST_F(StartupLoad, DriverVersionDecidesWhetherThePanelRuns) {
    struct Case {
        std::optional<std::string> version;
        bool runs;
        QString shownVersion;
    } cases[] = {
        {"3.1.01", true, "3.1.01"},
        {"3.10", true, "3.10"},  // only three characters count
        {"3.2.0", false, "3.2.0"},
        {std::nullopt, false, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shownVersion.toStdString());
        // The fixture is reused across cases, so the flag and the recorded boxes from a refused
        // case are cleared first. Otherwise the next case would see Terminated() already true and
        // an extra message.
        resetTerminated();
        shown.clear();
        if (c.version)
            setText(reg::kVxdVersion, *c.version);
        else
            removeValue(reg::kVxdVersion);
        openMainForm();
        EXPECT_EQ(Terminated(), !c.runs);
        if (c.runs) {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(form().szDriverVersion->text(), c.shownVersion);
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].text, kWrongDriver + c.shownVersion);
            EXPECT_EQ(shown[0].caption, applicationTitle());
        }
    }
}

// A missing key makes runControlPanel return 1. A wrong driver returns 0 instead.
TEST_F(StartupLoad, MissingKeyEndsTheProgramBeforeTheWindowShows) {
    removeKorvalenKey();
    QApplication& app = *qApp;
    EXPECT_EQ(runControlPanel(app), 1) << "ended because it cannot work";
    EXPECT_TRUE(Terminated());
    EXPECT_EQ(shownTexts(), QStringList{"Korvalen not installed correctly!"});
    // The load must not recreate the key it failed to find.
    EXPECT_FALSE(store().keyExists(Hive::LocalMachine, reg::kKorvalenKey));  // nothing written
    // No top-level widget is visible, so the program ended before the window was shown.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible());
}

// A root that is missing, unusable or without a registry is no installation: the program says so
// as for a missing key, and looking creates nothing.
TEST_F(StartupLoad, NoUsableRootEndsTheProgramAndCreatesNothing) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"missing", [](const fs::path&) {}},
        {"a file", [](const fs::path& r) { std::ofstream(r) << "x"; }},
        {"below a file", [](const fs::path& r) { std::ofstream(r.parent_path() / "file") << "x"; }},
        {"writable by others",
         [](const fs::path& r) { fs::create_directory(r), fs::permissions(r, fs::perms::all); }},
        {"without a registry",
         [](const fs::path& r) { fs::create_directory(r), fs::permissions(r, fs::perms::owner_all); }},
    };
    // The fixture's root is saved here and restored at the end, so later tests still find their
    // own store.
    const char* previous = std::getenv("KORVALEN_ROOT");
    const std::string fixtureRoot = previous ? previous : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kv::test::TempMachineRoot outer;
        // The "below a file" case puts the root under the regular file that its make step creates,
        // so the root's parent is not a directory.
        const fs::path r = std::string(c.what) == std::string("below a file") ? outer.path() / "file" / "root"
                                                                              : outer.path() / "root";
        c.make(r);
        // Records the root's permissions before the run, so a change made by the failed start can
        // be detected. An absent root records none.
        const auto before = fs::exists(r) ? fs::status(r).permissions() : fs::perms::none;
        setenv("KORVALEN_ROOT", r.c_str(), 1);
        resetTerminated();
        shown.clear();
        EXPECT_EQ(runControlPanel(*qApp), 1);
        EXPECT_TRUE(Terminated());
        EXPECT_EQ(shownTexts(), QStringList{"Korvalen not installed correctly!"});
        std::error_code ec;
        // The error_code overload reports false instead of throwing when the path lies below a
        // file.
        if (fs::is_directory(r, ec)) {
            EXPECT_TRUE(fs::is_empty(r)) << "nothing created in the root";
            EXPECT_EQ(fs::status(r).permissions(), before);
        } else {
            EXPECT_FALSE(fs::is_directory(r, ec)) << "no root created";
        }
    }
    setenv("KORVALEN_ROOT", fixtureRoot.c_str(), 1);
}

// The exit status is 0 here, while a missing installation gives 1.
TEST_F(StartupLoad, WrongDriverEndsTheProgramWithStatusZero) {
    setText(reg::kVxdVersion, "3.2.0");
    EXPECT_EQ(runControlPanel(*qApp), 0);
    EXPECT_EQ(shownTexts(), QStringList{kWrongDriver + "3.2.0"});
}

// Worked cases: "4.00.950" is recorded as bytes 00 95. Both "4.10" builds are recorded as 00 98,
// so only the major and minor parts decide the byte.
TEST_F(StartupLoad, OsVersionIsRecordedForTheDriver) {
    struct Case {
        const char* versionNumber;
        uint8_t expected;
    } cases[] = {{"4.00.950", 0x95}, {"4.10.1998", 0x98}, {"4.10.2222", 0x98}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.versionNumber);
        setWindowsVersion(c.versionNumber);
        openMainForm();
        EXPECT_EQ(value(reg::kOsVersion), registry::binaryValue({0x00, c.expected}));
    }
}

TEST_F(StartupLoad, PortsComeFromTheStoreOrTheDefaults) {
    // No COM1 IRQ: the defaults COM1 and COM2.
    removeValue("COM1_IRQ");
    // With COM1_IRQ removed, nothing is read from the store, and the lists fall back to COM1 with
    // IRQ 4 at 3F8H and COM2 with IRQ 3 at 2F8H.
    openMainForm();
    EXPECT_EQ(comboItems(), (QStringList{"COM1", "COM2"}));
    // PortLists keeps one IRQ and one address per combo item, in the same order as the items.
    EXPECT_EQ(PortLists.Irqs.items(), (QStringList{"4", "3"}));
    EXPECT_EQ(PortLists.Addresses.items(), (QStringList{"3F8H", "2F8H"}));
    // The first window is dropped and the process state is reset, so the second load rebuilds
    // PortLists from scratch rather than appending to them.
    form_.reset();
    resetProcessState();

    // COM1 listed, COM2 not: enumeration stops there even though COM3 has values.
    setText("COM1_IRQ", "5");
    setText("COM1_ADDR", "3E8H");
    removeValue("COM2_IRQ");
    setText("COM3_IRQ", "10");
    setText("COM3_ADDR", "2E8H");
    openMainForm();
    EXPECT_EQ(comboItems(), QStringList{"COM1"});
    EXPECT_EQ(PortLists.Irqs.items(), QStringList{"5"});
    EXPECT_EQ(form().IRQ->text(), "5");
    EXPECT_EQ(form().PORT->text(), "3E8H");
}

// A stored name that matches no item, or an empty one, leaves no item selected and empty IRQ and
// PORT texts. A case-insensitive match shows the item's own spelling.
TEST_F(StartupLoad, StoredPortSelectsItsItem) {
    struct Case {
        const char* stored;
        int index;
        QString irq, port, comboText;
    } cases[] = {
        {"COM2", 1, "3", "2F8H", "COM2"},
        {"com2", 1, "3", "2F8H", "COM2"},  // port names match ignoring case
        {"COM7", -1, "", "", ""},
        {"", -1, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Reset on each case so that the Loaded*Text globals from the previous case cannot pass a
        // check by accident.
        resetProcessState();
        setText(reg::kCfgCom, c.stored);
        openMainForm();
        EXPECT_EQ(form().ComboBox1->currentIndex(), c.index);
        EXPECT_EQ(form().ComboBox1->currentText(), c.comboText);
        EXPECT_EQ(form().IRQ->text(), c.irq);
        EXPECT_EQ(form().PORT->text(), c.port);
        // Without a user-defined port, only the combo is editable; the IRQ and PORT boxes just
        // display the list's values.
        EXPECT_TRUE(form().ComboBox1->isEnabled());
        EXPECT_FALSE(form().IRQ->isEnabled());
        EXPECT_FALSE(form().PORT->isEnabled());
        EXPECT_EQ(LoadedIrqText, c.irq);
        EXPECT_EQ(LoadedPortText, c.port);
    }
}

// For a user-defined port, the combo is disabled but still shows the stored name. The IRQ and PORT
// boxes become editable and show the stored user texts, not list values.
TEST_F(StartupLoad, UserDefinedPortShowsTheTypedTexts) {
    setFlag(reg::kIsComUserDef, true);
    setText(reg::kCfgCom, "MyPort");
    setText(reg::kUserIrq, "7");
    setText(reg::kUserPort, "2E8H");
    openMainForm();
    EXPECT_TRUE(form().cbUserDefine->isChecked());
    EXPECT_FALSE(form().ComboBox1->isEnabled());
    EXPECT_EQ(form().ComboBox1->currentText(), "MyPort");
    EXPECT_TRUE(form().IRQ->isEnabled());
    EXPECT_TRUE(form().PORT->isEnabled());
    EXPECT_EQ(form().IRQ->text(), "7");
    EXPECT_EQ(form().PORT->text(), "2E8H");
    EXPECT_EQ(LoadedIrqText, "7");
    EXPECT_EQ(LoadedPortText, "2E8H");
}

// Speed is clamped to 100..900 and area to 10..90. Missing values default to 500 and 50. Slider
// positions are 1000 minus the time and 100 minus the area. For example, 50 clamps to 100, giving
// position 900, and area 80 stays 80, giving position 20.
TEST_F(StartupLoad, DoubleClickValuesAreClampedAndNeverPushedToTheSystem) {
    struct Case {
        std::optional<int32_t> speed, area;
        int32_t savedTime, speedPosition, savedArea, areaPosition;
    } cases[] = {
        {50, 5, 100, 900, 10, 90},
        {2000, 95, 900, 100, 90, 10},
        {std::nullopt, std::nullopt, 500, 500, 50, 50},
        {300, 80, 300, 700, 80, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.savedTime);
        resetProcessState();
        if (c.speed)
            setNumber(reg::kCfgDKSpeed, *c.speed);
        else
            removeValue(reg::kCfgDKSpeed);
        if (c.area)
            setNumber(reg::kCfgDKArea, *c.area);
        else
            removeValue(reg::kCfgDKArea);
        openMainForm();
        EXPECT_EQ(SavedClickTime, c.savedTime);
        EXPECT_EQ(form().TrackBar1->value(), c.speedPosition);
        EXPECT_EQ(SavedClickArea, c.savedArea);
        EXPECT_EQ(form().TrackBar2->value(), c.areaPosition);
    }
    // After every case, no mouse values exist under the current user and the system time is still
    // 500, so the load only reads these settings.
    for (const char* name : {reg::kDoubleClickSpeed, reg::kDoubleClickWidth, reg::kDoubleClickHeight})
        EXPECT_FALSE(value(Hive::CurrentUser, reg::kMouseKey, name)) << name;
    EXPECT_EQ(win32::GetDoubleClickTime(), 500u);
}

// Firmware bytes are shown as two-digit lowercase hex, so 0A 0B becomes "0a0b". Empty chip or baud
// texts show "Unknown", just like a missing chip value.
TEST_F(StartupLoad, HardwareInformation) {
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> firmware;
        std::optional<std::string> chip, baud;
        QString firmwareText, chipText, baudText;
    } cases[] = {
        {"firmware 10 00", std::vector<uint8_t>{0x10, 0x00}, "3509", "19200", "1000", "3509", "19200"},
        {"firmware 0A 0B", std::vector<uint8_t>{0x0A, 0x0B}, std::nullopt, "9600", "0a0b", "Unknown", "9600"},
        {"no firmware, empty texts", std::nullopt, "", "", "1000", "Unknown", "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetProcessState();
        if (c.firmware)
            setBytes(reg::kFirmwareDriverSpelling, *c.firmware);
        else
            removeValue(reg::kFirmware);
        if (c.chip)
            setText(reg::kChipType, *c.chip);
        else
            removeValue(reg::kChipType);
        if (c.baud)
            setText(reg::kChipBaudRate, *c.baud);
        else
            removeValue(reg::kChipBaudRate);
        openMainForm();
        EXPECT_EQ(form().szFirmware->text(), c.firmwareText);
        EXPECT_EQ(form().szControllerType->text(), c.chipText);
        EXPECT_EQ(form().szBaudRate->text(), c.baudText);
    }
}

// Three loads in sequence: the defaults give "Not Loaded"; "Success" with chip 3509 gives "Loaded"
// and enables calibration; any other init text gives "Not Loaded" again. An unlisted chip name
// shows "Unknown".
TEST_F(StartupLoad, DriverStateEnablesCalibrationAndNamesTheSupportedChips) {
    openMainForm();
    EXPECT_EQ(form().szStatus->text(), "Not Loaded");
    EXPECT_FALSE(form().btnCalibration->isEnabled());
    EXPECT_EQ(form().szDSChip->text(), "Unknown");

    resetProcessState();
    setText(reg::kVxdInit, "Success");
    setText(reg::kSupportChip, "3509");
    openMainForm();
    EXPECT_EQ(form().szStatus->text(), "Loaded");
    EXPECT_TRUE(form().btnCalibration->isEnabled());
    EXPECT_TRUE(form().szDSChip->text().startsWith("QRC3306, QRC3507 and QRC3509 controller\n"));

    resetProcessState();
    setText(reg::kVxdInit, "success");  // compared exactly
    setText(reg::kSupportChip, "3708");
    openMainForm();
    EXPECT_EQ(form().szStatus->text(), "Not Loaded");
    EXPECT_FALSE(form().btnCalibration->isEnabled());
    EXPECT_EQ(form().szDSChip->text(), "Unknown");
}

// A pending restart leaves OK as the only way to close with the settings.
TEST_F(StartupLoad, PendingRestartDisablesInitialAndCancel) {
    setFlag(reg::kRestart, true);
    openMainForm();
    EXPECT_FALSE(form().btnInitial->isEnabled());
    EXPECT_FALSE(form().btnCancel->isEnabled());
    EXPECT_TRUE(form().btnOk->isEnabled());
}

// The offset buttons are enabled only while the cursor offset box is checked.
TEST_F(StartupLoad, OptionsOffsetAndCalibrationTexts) {
    setFlag(reg::kCtrlRightPanel, true);
    setFlag(reg::kCtrlSound, false);
    setFlag(reg::kCtrlLongBeep, true);
    setFlag(reg::kHideCursor, true);
    setFlag(reg::kIsCursorOffset, true);
    setText(reg::kCursorOffsetDX, "-5");
    setText(reg::kCursorOffsetDY, "3");
    setText(reg::kCfgX1, "03H");
    setText(reg::kCfgY2, "FCH");
    openMainForm();
    TMainForm& f = form();
    EXPECT_TRUE(f.cbRightClickButton->isChecked());
    EXPECT_FALSE(f.cbSound->isChecked());
    EXPECT_TRUE(f.cbLongBeep->isChecked());
    EXPECT_FALSE(f.cbLongBeep->isEnabled());  // only with Beep Sound
    EXPECT_TRUE(f.cbHideCursor->isChecked());
    EXPECT_TRUE(f.cbCursorOffset->isChecked());
    for (QPushButton* b : {f.btnUp, f.btnRight, f.btnDown, f.btnLeft}) EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(CursorOffsetX, -5);
    EXPECT_EQ(CursorOffsetY, 3);
    // movecur sits at backcur's position plus the stored offset: (44 − 5, 35 + 3) = (39, 38).
    EXPECT_EQ(f.backcur->pos(), QPoint(44, 35));
    EXPECT_EQ(f.movecur->pos(), QPoint(39, 38));
    // The four calibration texts are kept with X1 first and Y2 last; values that are not stored
    // stay empty.
    EXPECT_EQ(LoadedCalibText, (std::array<QString, 4>{"03H", "", "", "FCH"}));
    // Timer1 is set to 300 ms but not started by the load.
    EXPECT_FALSE(f.Timer1->isActive());
    EXPECT_EQ(f.Timer1->interval(), 300);
}

TEST_F(StartupLoad, AbsentOptionsLeaveTheBoxesAsDesigned) {
    openMainForm();
    TMainForm& f = form();
    for (QCheckBox* b : {f.cbRightClickButton, f.cbSound, f.cbLongBeep, f.cbHideCursor, f.cbCursorOffset})
        EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
    EXPECT_FALSE(f.cbLongBeep->isEnabled());
    for (QPushButton* b : {f.btnUp, f.btnRight, f.btnDown, f.btnLeft}) EXPECT_FALSE(b->isEnabled());
    // Without an offset, movecur stays on backcur's spot.
    EXPECT_EQ(f.movecur->pos(), QPoint(44, 35));
    EXPECT_EQ(f.PageControl1->currentIndex(), 0);
    // Worked numbers: (800 − 552) / 2 = 124 and (600 − 420) / 2 = 90.
    EXPECT_EQ(f.pos(), QPoint((800 - 552) / 2, (600 - 420) / 2));  // centred on the 800x600 screen
}

// Errors of the load end the program through the error box, with exit status 0.
TEST_F(StartupLoad, StoreErrorsEndTheProgram) {
    // A missing value gives "Failed to get data", and a value of the wrong kind gives "Invalid
    // data type". Offset texts go through integer conversion, so a missing offset reads as '' and
    // fails there. Each shown text ends with a period.
    struct Case {
        const char* what;
        std::function<void(StartupLoad&)> spoil;
        QString message;
    } cases[] = {
        {"Restart missing", [](StartupLoad& t) { t.removeValue(reg::kRestart); },
         "Failed to get data for 'Restart'."},
        {"IsComUserDef missing", [](StartupLoad& t) { t.removeValue(reg::kIsComUserDef); },
         "Failed to get data for 'IsComUserDef'."},
        {"Restart as text", [](StartupLoad& t) { t.setText(reg::kRestart, "0"); },
         "Invalid data type for 'Restart'."},
        {"Cfg_DKSpeed as text", [](StartupLoad& t) { t.setText(reg::kCfgDKSpeed, "500"); },
         "Invalid data type for 'Cfg_DKSpeed'."},
        {"Ctrl_Sound as text", [](StartupLoad& t) { t.setText(reg::kCtrlSound, "1"); },
         "Invalid data type for 'Ctrl_Sound'."},
        {"Firmware too long",
         [](StartupLoad& t) {
             // Three bytes are refused because the firmware value is read as exactly two bytes.
             t.setBytes(reg::kFirmware, {1, 2, 3});
         },
         "Invalid data type for 'Firmware'."},
        {"ChipType as number", [](StartupLoad& t) { t.setNumber(reg::kChipType, 3509); },
         "Invalid data type for 'ChipType'."},
        {"CursorOffsetDX missing", [](StartupLoad& t) { t.removeValue(reg::kCursorOffsetDX); },
         "'' is not a valid integer value."},
        {"CursorOffsetDY not a number", [](StartupLoad& t) { t.setText(reg::kCursorOffsetDY, "3px"); },
         "'3px' is not a valid integer value."},
    };
    // Each case rebuilds the key from the defaults, so only the one spoiled value differs from a
    // good store.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeKorvalenKey();
        installDefaults();
        resetProcessState();
        shown.clear();
        c.spoil(*this);
        // A store error exits with status 0, unlike the missing installation, which returns 1.
        EXPECT_EQ(runControlPanel(*qApp), 0);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.message);
        EXPECT_EQ(shown[0].caption, "Korvalen Control Panel");
        EXPECT_EQ(shown[0].icon, MsgIcon::Error);
        for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible());
    }
}

// Closing by the title bar ends the run; the live double-click settings stay, nothing is stored.
TEST_F(StartupLoad, ClosingByTheTitleBarKeepsLiveSettingsAndStoresNothing) {
    // Cfg_DKSpeed 500 is the stored time. Moving the slider to 800 makes the live time 1000 − 800
    // = 200.
    setNumber(reg::kCfgDKSpeed, 500);
    const auto before = store().values(Hive::LocalMachine, reg::kKorvalenKey);
    // The zero-delay timer runs only once runControlPanel's event loop is turned, so by then the
    // main window is already visible.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<TMainForm*>(w); f && f->isVisible()) {
                f->TrackBar1->setValue(800);  // as a user's move
                f->close();
            }
    });
    EXPECT_EQ(runControlPanel(*qApp), 0);
    // The slider move is applied to the system and to the current user's mouse key at once, and
    // the title-bar close does not undo it.
    EXPECT_EQ(win32::GetDoubleClickTime(), 200u);
    EXPECT_EQ(value(Hive::CurrentUser, reg::kMouseKey, reg::kDoubleClickSpeed),
              registry::textValue("200", true));
    // The Korvalen key differs from before only by the value the start-up load records for the
    // driver.
    auto after = store().values(Hive::LocalMachine, reg::kKorvalenKey);
    ASSERT_EQ(after.size(), before.size() + 1);  // only "OSVersion" is new
    EXPECT_TRUE(value(reg::kOsVersion));
}

}  // namespace
}  // namespace kv::panel::test
