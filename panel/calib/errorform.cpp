/*
 * Builds the initialisation-error dialog at its scaled design size, with a large black label and
 * an OK button that accepts. The constructor starts one timer whose handler stops it and closes
 * the window, so exec returns after the interval even without a click.
 */
#include "panel/calib/errorform.h"

#include <QTimer>

#include "panel/app/design_scale.h"
#include "panel/forms/ui_errorform.h"

static void initErrorResources() {
    Q_INIT_RESOURCE(calib);
}

namespace kv::panel {

namespace {
// Read at each construction, so a change only affects windows built afterwards.
int selfCloseOverrideMs = 0;
}

void TErrorForm::setSelfCloseIntervalForTests(int ms) {
    selfCloseOverrideMs = ms;
}

TErrorForm::TErrorForm(QWidget* owner) : QDialog(owner), ui_(std::make_unique<Ui::TErrorForm>()) {
    initErrorResources();
    ui_->setupUi(this);
    // Dialog border: fixed size, close box, no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    scaleDesignLayout(this, QSize(328, 124));
    ui_->Label1->setFont(designFont(this, 23));
    QPalette black = ui_->Label1->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    ui_->Label1->setPalette(black);
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    Timer1 = new QTimer(this);
    Timer1->setInterval(selfCloseOverrideMs > 0 ? selfCloseOverrideMs : kSelfCloseMs);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();
}

TErrorForm::~TErrorForm() = default;

void TErrorForm::Timer1Timer() {
    // Stopping first keeps the repeating timer from firing again after the close.
    Timer1->stop();
    close();
}

}  // namespace kv::panel
