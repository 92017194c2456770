// The class-library behaviours the handlers rely on: error boxes, conversions, lists, default and
// cancel buttons, and window messages from other programs.
#include "app/application.h"
#include "app/tests/panel_fixture.h"
#include "app/vcl_convert.h"
#include "app/vcl_lists.h"
#include "common/messages.h"

#include <QLineEdit>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <stdexcept>

namespace kv::panel::test {
namespace {

TEST(StrToInt, AcceptsSignedIntegersOnly) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"0", 0}, {"-43", -43}, {"+35", 35}, {"  12", 12}, {"$1A", 26}, {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN}, {"", std::nullopt}, {"-", std::nullopt}, {"12 ", std::nullopt},
        {"1.5", std::nullopt}, {"abc", std::nullopt}, {"2147483648", std::nullopt}, {"0x10", std::nullopt},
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
                EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' is not a valid integer value");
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

TEST_F(VclBehaviour, EnterClicksOkUnlessAButtonHasTheFocus) {
    TMainForm& f = form();
    QSignalSpy ok(f.btnOk, &QPushButton::clicked);
    QSignalSpy detect(f.btnDetect, &QPushButton::clicked);
    f.ComboBox1->setFocus();
    QTest::keyClick(f.ComboBox1, Qt::Key_Return);
    EXPECT_EQ(ok.count(), 1);
    f.btnDetect->setFocus();
    QTest::keyClick(f.btnDetect, Qt::Key_Return);
    EXPECT_EQ(detect.count(), 1);
    EXPECT_EQ(ok.count(), 1);
    f.cbUserDefine->setChecked(true);
    f.IRQ->setFocus();
    QTest::keyClick(f.IRQ, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(ok.count(), 2);
}

TEST_F(VclBehaviour, EscapeClicksCancelOnlyWhileItIsEnabled) {
    TMainForm& f = form();
    QSignalSpy cancel(f.btnCancel, &QPushButton::clicked);
    f.cbSound->setFocus();
    QTest::keyClick(f.cbSound, Qt::Key_Escape);
    EXPECT_EQ(cancel.count(), 1);
    f.btnCancel->setEnabled(false);  // as with a restart pending
    QTest::keyClick(f.cbSound, Qt::Key_Escape);
    EXPECT_EQ(cancel.count(), 1);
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
    const char* binDir = std::getenv("KV_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    QSignalSpy received(&form(), &TMainForm::windowMessageReceived);
    QProcess kvwin;
    kvwin.start(QString::fromUtf8(binDir) + "/kvwin",
                {"post", "TMainForm", "Korvalen Control Panel", "1135", "7", "-9"});
    ASSERT_TRUE(kvwin.waitForFinished(30000));
    EXPECT_EQ(kvwin.exitCode(), 0) << kvwin.readAllStandardError().toStdString();
    ASSERT_TRUE(received.count() > 0 || received.wait(30000));
    EXPECT_EQ(received[0][0].toUInt(), WM_APPLY_SETTINGS);
    EXPECT_EQ(received[0][1].toUInt(), 7u);
    EXPECT_EQ(received[0][2].toInt(), -9);
}

TEST_F(VclBehaviour, NoWindowToPostToOnceTheMainWindowIsGone) {
    form_.reset();
    QProcess kvwin;
    kvwin.start(QString::fromUtf8(std::getenv("KV_BIN_DIR")) + "/kvwin",
                {"post", "TMainForm", "Korvalen Control Panel", "1135"});
    ASSERT_TRUE(kvwin.waitForFinished(30000));
    EXPECT_EQ(kvwin.exitCode(), 1);
}

}  // namespace
}  // namespace kv::panel::test
