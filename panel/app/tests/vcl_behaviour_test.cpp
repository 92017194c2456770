// The class-library behaviours the handlers rely on: error boxes, conversions, lists, default and
// cancel buttons, and window messages from other programs.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <stdexcept>

#include "common/messages.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/app/run_panel.h"
#include "panel/app/tests/panel_fixture.h"
#include "panel/app/vcl_convert.h"
#include "panel/app/vcl_lists.h"
#include "tests/support/child_process.h"
#include "tests/support/programs.h"

namespace kv::panel::test {
namespace {

TEST(StrToInt, AcceptsSignedIntegersOnly) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"0", 0},
        {"-43", -43},
        {"+35", 35},
        {"  12", 12},
        {"$1A", 26},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"12 ", std::nullopt},
        {"1.5", std::nullopt},
        {"abc", std::nullopt},
        {"2147483648", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value) {
            EXPECT_EQ(StrToInt(c.text), *c.value);
        } else {
            try {
                StrToInt(c.text);
                ADD_FAILURE() << "no error";
            } catch (const EConvertError& e) {
                EXPECT_EQ(std::string(e.what()),
                          std::string("'") + c.text + "' is not a valid integer value");
            }
        }
    }
}

TEST(TStringList, IndexOutsideFailsWithTheListsMessage) {
    TStringList list;
    list.Add("COM1");
    EXPECT_EQ(list[0], "COM1");
    for (int index : {-1, 1}) {
        try {
            (void)list[index];
            ADD_FAILURE() << "no error at " << index;
        } catch (const EListError& e) {
            EXPECT_STREQ(e.what(), "List index out of bounds");
        }
    }
}

class VclBehaviour : public PanelTest {
protected:
    void SetUp() override {
        installDefaults();
        openMainForm();
        form().show();
        QApplication::setActiveWindow(&form());
    }
};

TEST_F(VclBehaviour, EscapingErrorShowsTheErrorBoxAndTheProgramGoesOn) {
    bool after = false;
    runGuarded([] { throw std::runtime_error("Failed to set data for 'Cfg_X1'"); });
    runGuarded([&] { after = true; });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Korvalen Control Panel");
    EXPECT_EQ(shown[0].text, "Failed to set data for 'Cfg_X1'.");
    EXPECT_TRUE(after);
}

// Only which button is clicked matters here, so the buttons' handlers are taken off first.
void detachHandlers(std::initializer_list<QPushButton*> buttons) {
    for (QPushButton* b : buttons) QObject::disconnect(b, &QPushButton::clicked, nullptr, nullptr);
}

TEST_F(VclBehaviour, EnterClicksOkUnlessAButtonHasTheFocus) {
    TMainForm& f = form();
    detachHandlers({f.btnOk, f.btnDetect});
    QSignalSpy ok(f.btnOk, &QPushButton::clicked);
    QSignalSpy detect(f.btnDetect, &QPushButton::clicked);
    f.ComboBox1->setFocus();
    QTest::keyClicks(f.ComboBox1->lineEdit(), "2");  // "COM12": typed, no item
    shown.clear();
    QTest::keyClick(f.ComboBox1->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(ok.count(), 1);
    EXPECT_EQ(f.ComboBox1->currentIndex(), -1);
    EXPECT_EQ(f.ComboBox1->currentText(), "COM12");
    EXPECT_TRUE(shown.empty());
    f.btnDetect->setFocus();
    QTest::keyClick(f.btnDetect, Qt::Key_Return);
    EXPECT_EQ(detect.count(), 1);
    EXPECT_EQ(ok.count(), 1);
    f.cbUserDefine->setChecked(true);
    f.IRQ->setFocus();
    QTest::keyClick(f.IRQ, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(ok.count(), 2);
}

// The frame of the default button is drawn from isDefault(): OK carries it whenever the focus is
// not on another button, as in a dialog, also after OK itself had the focus.
TEST_F(VclBehaviour, OkIsDrawnAsTheDefaultButtonUnlessAnotherButtonHasTheFocus) {
    TMainForm& f = form();
    QWindow* window = f.windowHandle();
    f.cbUserDefine->setFocus();
    EXPECT_TRUE(f.btnOk->isDefault());
    const QImage framed = f.btnOk->grab().toImage();
    QTest::keyClick(window, Qt::Key_Tab);  // the focus on Detect
    ASSERT_EQ(QApplication::focusWidget(), f.btnDetect);
    EXPECT_FALSE(f.btnOk->isDefault());
    EXPECT_NE(f.btnOk->grab().toImage(), framed) << "drawn without the default frame";
    EXPECT_TRUE(f.btnDetect->isDefault());
    QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);  // back on the check box
    EXPECT_TRUE(f.btnOk->isDefault());
    EXPECT_FALSE(f.btnDetect->isDefault());
    f.btnOk->setFocus();
    EXPECT_TRUE(f.btnOk->isDefault());
    QTest::keyClick(window, Qt::Key_Tab);  // OK -> Cancel
    ASSERT_EQ(QApplication::focusWidget(), f.btnCancel);
    EXPECT_FALSE(f.btnOk->isDefault());
    QTest::keyClick(window, Qt::Key_Tab);  // Cancel -> the tabs
    EXPECT_FALSE(qobject_cast<QPushButton*>(QApplication::focusWidget()));
    EXPECT_TRUE(f.btnOk->isDefault());
    EXPECT_EQ(f.btnOk->grab().toImage(), framed) << "drawn with the default frame again";
    EXPECT_FALSE(f.btnCancel->isDefault());
}

TEST_F(VclBehaviour, EscapeClicksCancelOnlyWhileItIsEnabled) {
    TMainForm& f = form();
    detachHandlers({f.btnCancel});
    QSignalSpy cancel(f.btnCancel, &QPushButton::clicked);
    f.cbSound->setFocus();
    QTest::keyClick(f.cbSound, Qt::Key_Escape);
    EXPECT_EQ(cancel.count(), 1);
    f.ComboBox1->setFocus();
    QTest::keyClick(f.ComboBox1->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(cancel.count(), 2);
    f.btnCancel->setEnabled(false);  // as with a restart pending
    QTest::keyClick(f.cbSound, Qt::Key_Escape);
    EXPECT_EQ(cancel.count(), 2);
}

// Ending the program before its loop runs must not cut short the modal loops that follow.
TEST_F(VclBehaviour, TerminateBeforeTheLoopLeavesLaterLoopsWorking) {
    Terminate();
    EXPECT_TRUE(Terminated());
    QTimer timer;
    timer.setSingleShot(true);
    QSignalSpy fired(&timer, &QTimer::timeout);
    timer.start(50);
    EXPECT_TRUE(fired.wait(30000));
}

TEST_F(VclBehaviour, WindowIsAFixedDialogWithItsTitle) {
    TMainForm& f = form();
    EXPECT_EQ(f.windowTitle(), "Korvalen Control Panel");
    EXPECT_EQ(f.size(), QSize(552, 420));
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(f.font().family(), "Arial");
    EXPECT_TRUE(f.btnOk->isDefault());
}

// Another program posts message 1135 to the window it finds by class and caption.
TEST_F(VclBehaviour, ApplyMessageFromAnotherProcessReachesTheMainWindow) {
    QSignalSpy received(&form(), &TMainForm::windowMessageReceived);
    const auto kvwin =
        kv::test::runProgram("kvwin", {"post", "TMainForm", "Korvalen Control Panel", "1135", "7", "-9"});
    EXPECT_EQ(kvwin.exitCode, 0) << kvwin.err;
    ASSERT_TRUE(received.count() > 0 || received.wait(30000));
    EXPECT_EQ(received[0][0].toUInt(), WM_APPLY_SETTINGS);
    EXPECT_EQ(received[0][1].toUInt(), 7u);
    EXPECT_EQ(received[0][2].toInt(), -9);
}

// Posted while the program idles, 1135 applies the settings and ends the run as OK does.
class WholeRun : public PanelTest {};

TEST_F(WholeRun, ApplyMessageAppliesAndEndsTheRun) {
    installDefaults();
    std::unique_ptr<kv::test::ChildProcess> kvwin;
    QTimer::singleShot(0, [&] {
        kvwin = std::make_unique<kv::test::ChildProcess>(
            kv::test::binDir() / "kvwin",
            std::vector<std::string>{"post", "TMainForm", "Korvalen Control Panel", "1135", "1", "2"},
            root.path() / "kvwin.out");
    });
    EXPECT_EQ(runControlPanel(*qApp), 0);  // returns once Apply has closed the main window
    ASSERT_TRUE(kvwin);
    EXPECT_EQ(kvwin->wait(), 0) << kvwin->output();
    EXPECT_EQ(value(reg::kCfgDKSpeed), registry::dwordValue(500));  // Apply stored the settings
    EXPECT_EQ(value(reg::kCfgCom), registry::textValue("COM1", false));
    EXPECT_TRUE(shown.empty());
}

TEST_F(VclBehaviour, NoWindowToPostToOnceTheMainWindowIsGone) {
    form_.reset();
    EXPECT_EQ(kv::test::runProgram("kvwin", {"post", "TMainForm", "Korvalen Control Panel", "1135"}).exitCode,
              1);
}

}  // namespace
}  // namespace kv::panel::test
