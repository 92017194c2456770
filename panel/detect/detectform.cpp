#include "panel/detect/detectform.h"

#include <QKeyEvent>

#include "common/chips.h"
#include "panel/app/design_scale.h"
#include "panel/app/window_place.h"
#include "panel/forms/ui_detectform.h"
#include "probe/detect_timing.h"

namespace kv::detect {

TDetectForm::TDetectForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), ui_(std::make_unique<Ui::TDetectForm>()) {
    ui_->setupUi(this);
    // A pop-up with a border and no caption bar: the title "DetectForm" is never seen.
    setFont(kv::panel::designFont(this, 17));
    setFixedSize(kv::panel::designToScreen(this, 242), kv::panel::designToScreen(this, 57));
    kv::panel::centreOnScreen(this);

    Comm1.setBaudRate(int(kChipSpeeds[0].baud));  // the first pass
    Comm1.ReadIntervalTimeout = detectTiming().blockGapMs;
    Comm1.OnReceiveData = [this](QObject* sender, const char* buffer, uint16_t length) {
        Comm1ReceiveData(sender, buffer, length);
    };
    // Commands 500 ms apart: a coarse timer may fire up to 5 % early or late at every tick.
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer1.setInterval(detectTiming().probeTickMs);
    connect(&Timer1, &QTimer::timeout, this, &TDetectForm::Timer1Timer);
    schedule_.ProbeStep = 0;
}

TDetectForm::~TDetectForm() = default;

QLabel* TDetectForm::Panel1() const {
    return ui_->Panel1;
}

void TDetectForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs once the modal loop is up, so that closing at once (port not available) ends it.
    QMetaObject::invokeMethod(this, &TDetectForm::FormShow, Qt::QueuedConnection);
}

void TDetectForm::FormShow() {
    if (!isVisible()) return;
    try {
        Comm1.StartComm();
    } catch (const ECommsError&) {
        result_.IsFound = false;
        Comm1.StopComm();
        done(QDialog::Rejected);
        return;
    }
    schedule_.begin();
    Timer1.start();
}

void TDetectForm::setStatusCaption() {
    ui_->Panel1->setText(QStringLiteral("Detecting on ") + Comm1.CommName() + QStringLiteral(" ") +
                         QStringLiteral(" ..."));
}

void TDetectForm::Timer1Timer() {
    const ProbeTick t = schedule_.tick(Comm1.BaudRate());
    Comm1.setBaudRate(t.baudRate);
    if (t.finished) {
        result_.IsFound = false;
        done(QDialog::Rejected);
        return;
    }
    if (t.command != 0) {
        const ProbeCommand& cmd = probeCommand(t.command);
        Comm1.WriteCommData(reinterpret_cast<const char*>(cmd.data()), static_cast<uint16_t>(cmd.size()));
    }
    setStatusCaption();
}

void TDetectForm::Comm1ReceiveData(QObject*, const char* buffer, uint16_t bufferLength) {
    const std::string text = blockHexText(buffer, bufferLength);
    if (readProbeAnswer(text, Comm1.BaudRate(), result_)) {
        Timer1.stop();
        done(QDialog::Accepted);
    }
}

void TDetectForm::FormClose() {
    Comm1.StopComm();
}

void TDetectForm::done(int result) {
    // The timer only runs while the window is shown, so no stale tick reaches the next port.
    Timer1.stop();
    FormClose();
    QDialog::done(result);
}

void TDetectForm::keyPressEvent(QKeyEvent* event) {
    // The probe window has no cancel button: Escape does not end the probe.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kv::detect
