// The probe window on ptys linked as COM ports: a silent port, a port that cannot be opened,
// a controller that only acknowledges, and touchsim controllers of each kind.
#include "panel/detect/detectform.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

#include "panel/detect/port_availability.h"
#include "panel/detect/tests/detect_test_support.h"
#include "tests/support/temp_root.h"

namespace kv::detect {
namespace {

using test::PtyPort;

class ProbeWindow : public ::testing::Test {
protected:
    kv::test::TempMachineRoot root;
    // Long enough a tick that an answer comes back before the rate moves on.
    test::FastTiming timing{
        {.probeTickMs = 120, .blockGapMs = 20, .resultLookPauseMs = 10, .warningBlinkMs = 50}};

    // Shows the window modally for one port, as Detect does.
    static void probe(TDetectForm& form, const char* port) {
        form.Comm1.setCommName(QString::fromLatin1(port));
        // A safety net: a probe that never ends fails the test instead of hanging it.
        QTimer::singleShot(30000, &form, [&form] {
            ADD_FAILURE() << "probe did not end";
            form.done(0);
        });
        form.exec();
    }
};

TEST_F(ProbeWindow, SilentPortSeesThreePassesAndIsNotFound) {
    PtyPort pty(1);
    TDetectForm form(nullptr);
    probe(form, "COM1");
    EXPECT_FALSE(form.IsFound());
    EXPECT_EQ(form.Comm1.BaudRate(), 0);
    EXPECT_EQ(form.Panel1()->text(), QStringLiteral("Detecting on COM1  ..."));
    EXPECT_FALSE(form.Comm1.isOpen());
    EXPECT_TRUE(portAvailable(QStringLiteral("COM1")));

    const QByteArray firmware("\x44\x47\x0B\x00\x00", 5), identity("\xF0\x00\x00\x00\x00", 5),
        speed("\x44\x47\x02\x80\x00", 5);
    EXPECT_EQ(pty.receivedBytes(), (firmware + identity + speed).repeated(3));
    // Each pass at its own rate, in the order 19200, 9600, 1200.
    std::vector<uint32_t> rates;
    for (const auto& piece : pty.received())
        if (rates.empty() || rates.back() != piece.baud) rates.push_back(piece.baud);
    EXPECT_EQ(rates, (std::vector<uint32_t>{19200, 9600, 1200}));
}

TEST_F(ProbeWindow, PortThatCannotBeOpenedEndsAtOnce) {
    TDetectForm form(nullptr);
    probe(form, "COM7");
    EXPECT_FALSE(form.IsFound());
    EXPECT_FALSE(form.schedule().IsFirstPass) << "no tick took effect";
    EXPECT_EQ(form.schedule().ProbeStep, 0);
    EXPECT_TRUE(form.Panel1()->text().isEmpty());
}

TEST_F(ProbeWindow, AcknowledgementAlone9600Gives3507AndFirmware1000) {
    PtyPort pty(2, [](const QByteArray& written, uint32_t baud) {
        return baud == 9600 && written.startsWith(QByteArray("\x44\x47\x02", 3))
                   ? QByteArray("\xFF\x70\x00", 3)
                   : QByteArray();
    });
    TDetectForm form(nullptr);
    probe(form, "COM2");
    EXPECT_TRUE(form.IsFound());
    EXPECT_EQ(form.FoundBaud(), 9600);
    EXPECT_EQ(form.FoundChip(), QStringLiteral("3507"));
    EXPECT_EQ(form.FoundFirmware(), QStringLiteral("1000"));
}

TEST_F(ProbeWindow, FirmwareAnswerAloneIsNotFoundButKeptForTheNextPort) {
    PtyPort firmwareOnly(1, [](const QByteArray& written, uint32_t) {
        return written.startsWith(QByteArray("\x44\x47\x0B", 3)) ? QByteArray("\xFF\xAB\x01", 3)
                                                                 : QByteArray();
    });
    PtyPort ackOnly(2, [](const QByteArray& written, uint32_t baud) {
        return baud == 19200 && written.startsWith(QByteArray("\x44\x47\x02", 3))
                   ? QByteArray("\xFF\x70\x00", 3)
                   : QByteArray();
    });
    TDetectForm form(nullptr);
    probe(form, "COM1");
    EXPECT_FALSE(form.IsFound());
    EXPECT_EQ(form.FoundFirmware(), QStringLiteral("AB01"));
    probe(form, "COM2");  // the previous port left the rate at 0; the first tick sets 19200
    EXPECT_TRUE(form.IsFound());
    EXPECT_EQ(form.FoundChip(), QStringLiteral("3509"));
    EXPECT_EQ(form.FoundFirmware(), QStringLiteral("AB01"));
}

struct SimCase {
    const char* model;
    const char* firmware;
    int baud;
    const char* chip;
    const char* shownFirmware;
    int probeStep;  // commands sent at the rate when the answer came
};

class ProbeTouchSim : public ProbeWindow, public ::testing::WithParamInterface<SimCase> {};

TEST_P(ProbeTouchSim, IdentifiesTheController) {
    const SimCase& c = GetParam();
    test::TouchSim sim(3, c.model, c.firmware);
    TDetectForm form(nullptr);
    probe(form, "COM3");
    EXPECT_TRUE(form.IsFound());
    EXPECT_EQ(form.FoundBaud(), c.baud);
    EXPECT_EQ(form.FoundChip(), QString::fromLatin1(c.chip));
    EXPECT_EQ(form.FoundFirmware(), QString::fromLatin1(c.shownFirmware));
    EXPECT_EQ(form.schedule().ProbeStep, c.probeStep);
    EXPECT_EQ(form.schedule().IsFirstPass, c.baud == 19200);
    EXPECT_FALSE(form.Comm1.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Models, ProbeTouchSim,
    ::testing::Values(SimCase{"3509", "1a2b", 19200, "3509", "1A2B", 3},  // found on the third tick
                      SimCase{"3507", "0100", 9600, "3507", "0100", 3},
                      SimCase{"3306", "1000", 1200, "3306", "1000", 3},
                      SimCase{"3708", "ab01", 19200, "3708", "AB01", 2}),  // the identity answer
    [](const auto& info) { return std::string("Model") + info.param.model; });

TEST_F(ProbeWindow, LooksLikeACaptionlessStatusFrame) {
    PtyPort pty(1);
    TDetectForm form(nullptr);
    form.Comm1.setCommName(QStringLiteral("COM1"));
    form.show();
    form.Timer1Timer();
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("DetectForm"));
    const QImage shot = form.grab().toImage();
    if (const char* dir = std::getenv("KV_SCREENSHOT_DIR"))
        shot.save(QString::fromLocal8Bit(dir) + QStringLiteral("/probe_window.png"));
    EXPECT_EQ(shot.size(), form.size());
    form.done(0);
}

}  // namespace
}  // namespace kv::detect
