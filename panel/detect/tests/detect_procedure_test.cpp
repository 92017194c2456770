// Detect on a set of main-window controls: the driver path from the settings store, the probe
// path's skip rules, the first port that answers, and the compatibility warning.
#include "panel/detect/detect_procedure.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/app/globals.h"
#include "panel/app/vcl_lists.h"
#include "panel/detect/compatibility.h"
#include "panel/detect/detectform.h"
#include "panel/detect/tests/detect_test_support.h"
#include "panel/settings/registry_access.h"
#include "tests/support/seam_guard.h"
#include "tests/support/temp_root.h"

namespace kv::detect {
namespace {

using kv::settings::RootKey;
using kv::settings::TRegistry;

// A ComboBox1 entry and its IRQ, added at the same index of the combo box and irqs.
struct Port {
    const char* name;
    const char* irq;
};

// Builds the main window's detection controls with their starting texts and stubs the calls.
// Initial counts its runs and notes quiet mode. Every port is available. Probe records each port
// and checks the busy button. VxdInit is stored as failed, so runDetect takes the probe path
// unless a test stores success.
class DetectTest : public ::testing::Test {
protected:
    kv::test::TempMachineRoot root;
    QWidget window;
    DetectControls c;
    kv::panel::TStringList irqs;
    DetectCalls calls;
    std::vector<QString> probed;
    int initialRuns = 0;
    bool quietDuringInitial = false;
    int comboChanges = 0;
    std::vector<kv::panel::ShownMessage> messages;
    // Message boxes are recorded and answered OK.
    kv::test::SeamGuard responder{kv::panel::setMessageResponder, [this](const kv::panel::ShownMessage& m) {
                                      messages.push_back(m);
                                      return int(kv::panel::IDOK);
                                  }};

    DetectTest() {
        c.owner = &window;
        c.btnDetect = new QPushButton(QStringLiteral("&Detect"), &window);
        c.btnInitial = new QPushButton(QStringLiteral("&Initial"), &window);
        c.szControllerType = new QLabel(QStringLiteral("Unknown"), &window);
        c.szFirmware = new QLabel(QStringLiteral("Unknown"), &window);
        c.szBaudRate = new QLabel(QStringLiteral("Unknown"), &window);
        c.szStatus = new QLabel(QStringLiteral("Not Loaded"), &window);
        c.ComboBox1 = new QComboBox(&window);
        // Editable, so the driver path can set the text without moving the selection.
        c.ComboBox1->setEditable(true);
        c.IRQ = new QLineEdit(&window);
        c.PORT = new QLineEdit(&window);
        c.cbUserDefine = new QCheckBox(QStringLiteral("User Define"), &window);

        calls.irqs = &irqs;
        calls.initial = [this] {
            ++initialRuns;
            // Records whether runDetect switched quiet mode on around the call.
            quietDuringInitial = kv::panel::QuietInitial;
        };
        calls.comboBoxChange = [this] { ++comboChanges; };
        calls.available = [](const QString&) { return true; };
        calls.probe = [this](TDetectForm& form) {
            EXPECT_EQ(c.btnDetect->text(), QStringLiteral("Detecting Device ..."));
            EXPECT_FALSE(c.btnDetect->isEnabled());
            probed.push_back(form.Comm1.CommName());
        };
        // Creates the settings key that every test reads.
        store([](TRegistry& r) { r.WriteString(kv::reg::kVxdInit, kv::reg::kInitFail); });
    }

    // Index i of the combo box pairs with irqs[i].
    void ports(std::initializer_list<Port> list, int selected = 0) {
        for (const Port& p : list) {
            c.ComboBox1->addItem(QString::fromLatin1(p.name));
            irqs.Add(QString::fromLatin1(p.irq));
        }
        c.ComboBox1->setCurrentIndex(selected);
    }
    // Opens the key with creation allowed, so a write works even on a fresh root.
    void store(const std::function<void(TRegistry&)>& write) {
        TRegistry r;
        r.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(r.OpenKey(kv::reg::kKorvalenKey, true));
        write(r);
        r.CloseKey();
    }
    void expectLabels(const char* chip, const char* firmware, const char* baud, const char* status) {
        EXPECT_EQ(c.szControllerType->text(), QString::fromLatin1(chip));
        EXPECT_EQ(c.szFirmware->text(), QString::fromLatin1(firmware));
        EXPECT_EQ(c.szBaudRate->text(), QString::fromLatin1(baud));
        EXPECT_EQ(c.szStatus->text(), QString::fromLatin1(status));
    }
    // After any run, including one ended by an exception, the button is restored and quiet mode is
    // off.
    void expectIdle() {
        EXPECT_EQ(c.btnDetect->text(), QStringLiteral("&Detect"));
        EXPECT_TRUE(c.btnDetect->isEnabled());
        EXPECT_FALSE(kv::panel::QuietInitial);
    }
};

// The text each watched control showed when it was last painted.
class PaintWatch : public QObject {
public:
    // The text property may change several times between repaints, so the text is captured at
    // paint time; the filter returns false so painting still happens.
    explicit PaintWatch(std::initializer_list<QWidget*> controls) {
        for (QWidget* w : controls) w->installEventFilter(this);
    }
    // Empty for a control that has not been painted yet.
    QString painted(QWidget* w) const { return painted_.value(w); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (auto* button = qobject_cast<QAbstractButton*>(watched)) painted_[button] = button->text();
            if (auto* label = qobject_cast<QLabel*>(watched)) painted_[label] = label->text();
        }
        return false;
    }

private:
    QHash<QWidget*, QString> painted_;
};

// Only a supported value of 3708 or 3509 can warn, and then only for a different chip other than
// exactly "UnKnown". 3509 also accepts 3306, "Unknow" warns, and "", 3507 or "3509 " never warn.
TEST(Compatibility, WarnsOnlyForAChipTheDriverCannotServe) {
    struct Row {
        const char* supported;
        const char* chip;
        bool warn;
    } rows[] = {
        {"3708", "3708", false},  {"3708", "UnKnown", false}, {"3708", "3509", true},
        {"3708", "Unknow", true}, {"3509", "3708", true},     {"3509", "3306", false},
        {"3509", "3509", false},  {"3509", "UnKnown", false}, {"", "3708", false},
        {"3507", "3708", false},  {"3509 ", "3708", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(chipNeedsWarning(QString::fromLatin1(r.supported), QString::fromLatin1(r.chip)), r.warn)
            << r.supported << " / " << r.chip;
}

// The driver's IRQ is 4. With Initial enabled, COM1 and COM3 (IRQ 4) are skipped and Initial runs
// once in quiet mode; with it disabled, all three COM ports are probed. LPT1, the lowercase com4
// and the unavailable COM5 are skipped either way. No answer leaves the selection and labels at
// "not found".
TEST_F(DetectTest, ProbePathSkipsTheDriversIrqOnlyWhileInitialIsEnabled) {
    struct Case {
        bool initialEnabled;
        std::vector<QString> probed;
        int initialRuns;
    } cases[] = {
        {true, {QStringLiteral("COM2")}, 1},
        {false, {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")}, 0},
    };
    store([](TRegistry& r) { r.WriteString(kv::reg::kCfgIrq, "4"); });
    ports({{"COM1", "4"}, {"COM2", "3"}, {"COM3", "4"}, {"LPT1", "7"}, {"com4", "5"}, {"COM5", "5"}});
    calls.available = [](const QString& name) { return name != QStringLiteral("COM5"); };
    for (const Case& k : cases) {
        probed.clear();
        initialRuns = 0;
        c.btnInitial->setEnabled(k.initialEnabled);
        runDetect(c, calls);
        EXPECT_EQ(probed, k.probed) << "Initial enabled: " << k.initialEnabled;
        EXPECT_EQ(initialRuns, k.initialRuns);
        if (k.initialRuns) {
            EXPECT_TRUE(quietDuringInitial);
        }
        expectLabels("UnKnown", "UnKnown", "UnKnown", "Not Found");
        EXPECT_EQ(c.ComboBox1->currentIndex(), 0);
        EXPECT_EQ(comboChanges, 0);
        expectIdle();
    }
}

TEST_F(DetectTest, FirstAnsweringPortWins) {
    ports({{"COM1", "4"}, {"COM2", "3"}, {"COM3", "4"}});
    c.cbUserDefine->setChecked(true);
    c.ComboBox1->setEnabled(false);
    c.btnInitial->setEnabled(false);
    // COM1 stays silent and COM2 answers, so COM3 is never reached.
    calls.probe = [this](TDetectForm& form) {
        probed.push_back(form.Comm1.CommName());
        if (form.Comm1.CommName() != QStringLiteral("COM1")) form.result() = {true, 19200, "3509", "1A2B"};
    };
    runDetect(c, calls);
    EXPECT_EQ(probed, (std::vector<QString>{QStringLiteral("COM1"), QStringLiteral("COM2")}));
    // Moving to the answering port clears the user-define check, re-enables the combo box,
    // disables IRQ and PORT, and fires comboBoxChange once.
    EXPECT_EQ(c.ComboBox1->currentIndex(), 1);
    EXPECT_TRUE(c.ComboBox1->isEnabled());
    EXPECT_FALSE(c.cbUserDefine->isChecked());
    EXPECT_FALSE(c.IRQ->isEnabled());
    EXPECT_FALSE(c.PORT->isEnabled());
    expectLabels("3509", "1A2B", "19200", "Found");
    EXPECT_EQ(comboChanges, 1) << "the selection moved";
    expectIdle();
}

// The already selected COM2 answers, so the selection does not move and no change handler runs.
TEST_F(DetectTest, FindingTheSelectedPortRunsNoComboBoxChange) {
    ports({{"COM1", "4"}, {"COM2", "3"}}, 1);
    c.btnInitial->setEnabled(false);
    calls.probe = [](TDetectForm& form) {
        if (form.Comm1.CommName() == QStringLiteral("COM2")) form.result() = {true, 9600, "3507", "1000"};
    };
    runDetect(c, calls);
    EXPECT_EQ(c.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(comboChanges, 0);
    expectLabels("3507", "1000", "9600", "Found");
}

TEST_F(DetectTest, DriverPathShowsTheStoredConfiguration) {
    ports({{"COM1", "4"}, {"COM2", "3"}});
    store([](TRegistry& r) {
        r.WriteString(kv::reg::kCfgCom, "COM2");
        r.WriteString(kv::reg::kCfgIrq, "3");
        r.WriteString(kv::reg::kCfgPort, "2F8H");
        r.WriteBool(kv::reg::kIsComUserDef, true);
        r.WriteString(kv::reg::kChipType, "3509");
        r.WriteBytePair(kv::reg::kFirmware, {0x1A, 0x2B});
        r.WriteString(kv::reg::kChipBaudRate, "19200");
        r.WriteString(kv::reg::kSupportChip, "3509");
    });
    // The stub reports success in the driver's place, so runDetect then shows the stored values
    // instead of probing.
    calls.initial = [this] {
        ++initialRuns;
        quietDuringInitial = kv::panel::QuietInitial;
        store(
            [](TRegistry& r) { r.WriteString(kv::reg::kVxdInit, kv::reg::kInitSuccess); });  // as the driver
    };
    runDetect(c, calls);
    EXPECT_EQ(initialRuns, 1);
    EXPECT_TRUE(quietDuringInitial);
    EXPECT_TRUE(probed.empty());
    EXPECT_EQ(c.ComboBox1->currentText(), QStringLiteral("COM2"));
    EXPECT_EQ(c.ComboBox1->currentIndex(), 0) << "the text is set, not the selection";
    EXPECT_EQ(comboChanges, 0);
    EXPECT_EQ(c.IRQ->text(), QStringLiteral("3"));
    EXPECT_EQ(c.PORT->text(), QStringLiteral("2F8H"));
    EXPECT_TRUE(c.cbUserDefine->isChecked());
    EXPECT_FALSE(c.ComboBox1->isEnabled());
    EXPECT_TRUE(c.IRQ->isEnabled());
    EXPECT_TRUE(c.PORT->isEnabled());
    // The firmware bytes 0x1A and 0x2B are shown as "1a2b"; supported and detected chips are both
    // 3509, so there is no warning.
    expectLabels("3509", "1a2b", "19200", "Loaded");  // the stored firmware in lower case
    EXPECT_TRUE(messages.empty());
    expectIdle();
}

// An empty chip type and absent firmware and baud show as UnKnown; IsComUserDef false re-enables
// the combo box and disables IRQ.
TEST_F(DetectTest, DriverPathLeavesMissingValuesUnknown) {
    ports({{"COM1", "4"}});
    store([](TRegistry& r) {
        r.WriteBool(kv::reg::kIsComUserDef, false);
        r.WriteString(kv::reg::kChipType, "");
        r.WriteString(kv::reg::kVxdInit, kv::reg::kInitSuccess);
    });
    runDetect(c, calls);
    expectLabels("UnKnown", "UnKnown", "UnKnown", "Loaded");
    EXPECT_FALSE(c.cbUserDefine->isChecked());
    EXPECT_TRUE(c.ComboBox1->isEnabled());
    EXPECT_FALSE(c.IRQ->isEnabled());
}

// Chip 3708 under a driver supporting 3509 gives exactly one warning.
TEST_F(DetectTest, DriverPathWarnsAboutAChipTheDriverDoesNotSupport) {
    ports({{"COM1", "4"}});
    store([](TRegistry& r) {
        r.WriteBool(kv::reg::kIsComUserDef, false);
        r.WriteString(kv::reg::kChipType, "3708");
        r.WriteString(kv::reg::kSupportChip, "3509");
        r.WriteString(kv::reg::kVxdInit, kv::reg::kInitSuccess);
    });
    runDetect(c, calls);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("Driver on system doesn't support this chip!"));
    EXPECT_EQ(messages[0].caption, QStringLiteral("Korvalen Control Panel"));
    EXPECT_EQ(messages[0].buttons, kv::panel::MsgButtons::Ok);
    expectIdle();
}

// With IsComUserDef missing, the registry error propagates, yet the status and button are
// restored.
TEST_F(DetectTest, SettingsStoreErrorEndsDetectButFreesTheButton) {
    ports({{"COM1", "4"}});
    store([](TRegistry& r) { r.WriteString(kv::reg::kVxdInit, kv::reg::kInitSuccess); });  // no IsComUserDef
    try {
        runDetect(c, calls);
        FAIL() << "expected a registry error";
    } catch (const kv::settings::ERegistryException& e) {
        EXPECT_STREQ(e.what(), "Failed to get data for 'IsComUserDef'");
    }
    EXPECT_EQ(c.szStatus->text(), QStringLiteral("Not Found"));
    expectIdle();
}

// An exception from Initial must not leave quiet mode on.
TEST_F(DetectTest, InitialThatFailsLeavesQuietModeOff) {
    ports({{"COM1", "4"}});
    calls.initial = [] { throw std::runtime_error("driver gone"); };
    EXPECT_THROW(runDetect(c, calls), std::runtime_error);
    expectIdle();
}

// The whole probe path on emulated lines: a silent port, then two answering controllers.
TEST_F(DetectTest, ProbesTheLinesAndStopsAtTheFirstController) {
    // Nothing is stubbed: real availability checks and probing run on ptys. COM1 is silent, COM2
    // and COM3 each have a simulated controller.
    test::FastTiming timing(
        {.probeTickMs = 120, .blockGapMs = 20, .resultLookPauseMs = 10, .warningBlinkMs = 50});
    test::PtyPort silent(1);
    test::TouchSim first(2, "3509", "1a2b");
    test::TouchSim second(3, "3507");
    ports({{"COM1", "4"}, {"COM2", "3"}, {"COM3", "5"}});
    calls.available = {};
    calls.probe = {};
    c.btnInitial->setEnabled(false);
    runDetect(c, calls);
    expectLabels("3509", "1A2B", "19200", "Found");
    EXPECT_EQ(c.ComboBox1->currentIndex(), 1);
    // Nine five-byte commands make 45 bytes.
    EXPECT_EQ(silent.receivedBytes().size(), 45) << "three passes of three commands";
    EXPECT_FALSE(second.output().contains(QLatin1String("cmd"))) << "COM3 was not probed";
    EXPECT_EQ(comboChanges, 1);
}

// Initial keeps the event loop from running for as long as the driver initialises the
// controller: what the user sees meanwhile is what was painted before it.
TEST_F(DetectTest, BusyStateIsOnTheScreenWhileInitialRuns) {
    ports({{"COM1", "4"}});
    // A layout puts every control in view, so each one gets painted.
    auto* column = new QVBoxLayout(&window);  // each control in sight
    for (QWidget* w : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) column->addWidget(w);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PaintWatch watch({c.btnDetect, c.szControllerType, c.szFirmware, c.szBaudRate, c.szStatus});
    QStringList seen;
    // Initial blocks the event loop, so the painted texts show what runDetect displayed before
    // calling it.
    calls.initial = [&] {
        for (QWidget* w : {static_cast<QWidget*>(c.btnDetect), static_cast<QWidget*>(c.szControllerType),
                           static_cast<QWidget*>(c.szFirmware), static_cast<QWidget*>(c.szBaudRate),
                           static_cast<QWidget*>(c.szStatus)})
            seen << watch.painted(w);
    };
    runDetect(c, calls);
    EXPECT_EQ(seen.join(QStringLiteral(" | ")).toStdString(),
              "Detecting Device ... | UnKnown | UnKnown | UnKnown | Not Found");
}

}  // namespace
}  // namespace kv::detect
