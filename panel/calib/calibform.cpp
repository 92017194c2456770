#include "panel/calib/calibform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include "common/control_codes.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/app/design_scale.h"
#include "panel/calib/calib_layout.h"
#include "panel/calib/calibration_state.h"
#include "panel/calib/driver_device.h"
#include "panel/calib/screen_frame.h"
#include "panel/forms/ui_calibform.h"
#include "panel/settings/schema_values.h"
#include "platform/win32/win32.h"

static void initCalibResources() {
    Q_INIT_RESOURCE(calib);
}

namespace kv::panel {

namespace {

QPixmap redDot() {
    QPixmap dot(5, 5);
    dot.fill(Qt::transparent);
    QPainter p(&dot);
    p.setPen(Qt::red);
    p.setBrush(Qt::red);
    p.drawEllipse(0, 0, 4, 4);
    return dot;
}

}  // namespace

TCalibForm::TCalibForm(QWidget* owner) : QDialog(owner), ui_(std::make_unique<Ui::TCalibForm>()) {
    initCalibResources();
    ui_->setupUi(this);
    // No caption, no system menu, no close box.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAutoFillBackground(true);

    ui_->CircleShape->setPixmap(redDot());
    // Texts and the Cancel button at the screen's dpi; the targets keep their pictures' size.
    ui_->StatusLabel->setFont(designFont(this, QStringLiteral("Arial"), 23));
    QPalette red = ui_->StatusLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    ui_->StatusLabel->setPalette(red);
    ui_->btnCancel->setFont(designFont(this, 23));
    ui_->btnCancel->resize(designToScreen(this, ui_->btnCancel->size()));
    ui_->btnCancel->setAutoDefault(false);
    for (QLabel* image : {ui_->TopImage, ui_->RightImage, ui_->DownImage, ui_->LeftImage})
        image->resize(image->pixmap().size());

    // Errors (registry) end the handler and are shown; the window goes on.
    connect(ui_->btnCancel, &QPushButton::clicked, this,
            [this] { runGuarded([this] { btnCancelClick(); }); });
}

TCalibForm::~TCalibForm() = default;

int TCalibForm::ShowModal() {
    const int result = exec();
    if (pointerHidden_) {
        QApplication::restoreOverrideCursor();
        pointerHidden_ = false;
    }
    return result;
}

void TCalibForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TCalibForm::FormShow() {
    // The whole screen, as a caption-less maximised window covers it.
    if (QScreen* s = screen()) setGeometry(s->geometry());
    setWindowState(Qt::WindowFullScreen);
    if (!pointerHidden_) {
        QApplication::setOverrideCursor(Qt::BlankCursor);
        pointerHidden_ = true;
    }
    FormResize();
}

void TCalibForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FormResize();
}

void TCalibForm::FormResize() {
    Ui::TCalibForm& ui = *ui_;
    QLabel* images[4] = {ui.TopImage, ui.RightImage, ui.DownImage, ui.LeftImage};
    for (QLabel* image : images) image->hide();
    ui.CircleShape->hide();
    ui.StatusLabel->setText(QString());

    const int W = outerSize(width());
    const int H = outerSize(height());
    const int step = calibrationState().CalibStep;
    if (auto target = targetPlacement(step, W, H, images[step >= 0 && step < 4 ? step : 0]->size())) {
        images[target->image]->move(target->imagePos);
        images[target->image]->show();
        ui.CircleShape->move(target->dotPos);
        ui.CircleShape->show();
        ui.StatusLabel->setText(QString::fromLatin1(target->caption));
    } else {
        hide();
    }
    ui.StatusLabel->adjustSize();
    const CentrePlacement centre = centrePlacement(W, H, ui.StatusLabel->size(), ui.btnCancel->size());
    ui.StatusLabel->move(centre.labelPos);
    ui.btnCancel->move(centre.buttonPos);
}

void TCalibForm::mousePressEvent(QMouseEvent* event) {
    // Taken so that the release comes back to this window; the touch counts on release.
    event->accept();
}

void TCalibForm::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    runGuarded([this] { FormMouseDown(); });
}

void TCalibForm::FormMouseDown() {
    CalibrationState& state = calibrationState();
    // Only a run whose completion failed half-way leaves the step past the last target.
    if (state.CalibStep < 0 || state.CalibStep >= kCalibTargetCount) return;
    const uint32_t now = win32::GetTickCount();
    if (!touchIntervalElapsed(now, state.LastTouchTick)) return;
    // Even a touch the driver cannot answer restarts the interval.
    state.LastTouchTick = now;

    auto device = DriverDevice::open();
    if (!device) return;
    device->request(CTL_GET_RAW_POINT, nullptr, 0, state.RawReply.data(), uint32_t(state.RawReply.size()));
    win32::MessageBeep(0xFFFFFFFF);

    recordTouch(state);
    ++state.CalibStep;
    FormResize();
    if (state.CalibStep == kCalibTargetCount) {
        Cancelled = false;
        setWindowState(Qt::WindowMinimized);
        settings::TRegistry registry;
        registry.setRootKey(settings::RootKey::HKEY_LOCAL_MACHINE);
        registry.OpenKey(reg::kKorvalenKey, true);
        for (int i = 0; i < 4; ++i) {
            settings::kCalibTexts[i].write(registry, state.Texts[i]);
            settings::kCalibPairs[i].write(registry, state.Images[i]);
        }
        registry.CloseKey();
        state.CalibStep = 0;
        device->request(CTL_SET_CALIBRATION, state.CalBytes.data(), uint32_t(state.CalBytes.size()), nullptr,
                        0);
        done(QDialog::Accepted);
    }
    // Prepares the next target, or TOP for the next opening.
    FormResize();
    update();
}

void TCalibForm::btnCancelClick() {
    Cancelled = true;
    calibrationState().CalibStep = 0;
    // Without the driver the window stays open; Cancel can be tried again.
    if (!sendStoredCalibration()) return;
    done(QDialog::Rejected);
}

bool TCalibForm::sendStoredCalibration() {
    CalibRequest request{};
    {
        settings::TRegistry registry;
        registry.setRootKey(settings::RootKey::HKEY_LOCAL_MACHINE);
        registry.OpenKey(reg::kKorvalenKey, true);
        LoadStoredCalibration(registry, request.data());
        registry.CloseKey();
    }
    auto device = DriverDevice::open();
    if (!device) return false;
    device->request(CTL_SET_CALIBRATION, request.data(), uint32_t(request.size()), nullptr, 0);
    return true;
}

void TCalibForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        runGuarded([this] { FormKeyPress(27); });
        return;
    }
    QDialog::keyPressEvent(event);
}

void TCalibForm::FormKeyPress(char key) {
    if (key == 27) btnCancelClick();
}

void TCalibForm::closeEvent(QCloseEvent* event) {
    // A close by the window system ends the run like Cancel, so the stored calibration is loaded
    // again and the caller does not take the run as completed; the window closes even when the
    // driver cannot be reached.
    if (isVisible()) {
        Cancelled = true;
        calibrationState().CalibStep = 0;
        runGuarded([this] { sendStoredCalibration(); });
        FormResize();
    }
    QDialog::closeEvent(event);
}

}  // namespace kv::panel
