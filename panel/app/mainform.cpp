#include "panel/app/mainform.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMovie>
#include <QSocketNotifier>
#include <QTimer>

#include "common/messages.h"
#include "panel/app/application.h"
#include "panel/app/design_scale.h"
#include "panel/app/double_click.h"
#include "panel/app/vcl_controls.h"
#include "panel/forms/ui_mainform.h"
#include "platform/winmsg/window_messages.h"

// Resources of a static library are registered by hand; this has to be outside any namespace.
static void initPanelPictures() {
    Q_INIT_RESOURCE(pictures);
}

namespace kv::panel {

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::TMainForm>()),
      testAreaClicks_(std::make_unique<DoubleClickRecognizer>()) {
    initPanelPictures();
    ui_->setupUi(this);
    // Fixed single border with a system menu and a minimise box, no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    scaleDesignLayout(this, QSize(552, 420));
    bindControls();
    connectHandlers();
    startupLoad();
    if (!Terminated()) registerForMessages();
}

TMainForm::~TMainForm() {
    // The focus moves while the base class takes the controls down: no handler then.
    disconnect(focusWatch_);
}

void TMainForm::bindControls() {
    Ui::TMainForm& u = *ui_;
    PageControl1 = u.PageControl1;
    szControllerType = u.szControllerType;
    szFirmware = u.szFirmware;
    szBaudRate = u.szBaudRate;
    szStatus = u.szStatus;
    ComboBox1 = u.ComboBox1;
    IRQ = u.IRQ;
    PORT = u.PORT;
    cbUserDefine = u.cbUserDefine;
    btnDetect = u.btnDetect;
    btnAdvance = u.btnAdvance;
    btnInitial = u.btnInitial;
    btnCalibration = u.btnCalibration;
    cbRightClickButton = u.cbRightClickButton;
    cbSound = u.cbSound;
    cbLongBeep = u.cbLongBeep;
    cbHideCursor = u.cbHideCursor;
    cbCursorOffset = u.cbCursorOffset;
    btnUp = u.btnUp;
    btnRight = u.btnRight;
    btnDown = u.btnDown;
    btnLeft = u.btnLeft;
    Panel2 = u.Panel2;
    backcur = u.backcur;
    movecur = u.movecur;
    TrackBar1 = u.TrackBar1;
    TrackBar2 = u.TrackBar2;
    Panel1 = u.Panel1;
    GIFImage1 = u.GIFImage1;
    btnDraw = u.btnDraw;
    szAppVersion = u.szAppVersion;
    szDriverVersion = u.szDriverVersion;
    szDSChip = u.szDSChip;
    btnOk = u.btnOk;
    btnCancel = u.btnCancel;

    PageControl1->setCurrentIndex(0);
    movecur->raise();  // the offset picture is drawn over the reference picture

    Timer1 = new QTimer(this);
    Timer1->setInterval(kJogFirstDelayMs);

    // The test-area animation, decoded when the Setting tab is first shown (showTestAreaMovie).
    movie_ = new QMovie(QStringLiteral(":/pictures/testarea.gif"), QByteArray(), this);

    // A typed port name stays as typed: no completion, and Enter does not pick a matching item.
    // Enter and Escape in the port name go to the default and cancel buttons as elsewhere.
    ComboBox1->setCompleter(nullptr);
    ComboBox1->lineEdit()->installEventFilter(this);

    // A focused button takes Enter itself, as a dialog's buttons do.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(true);
}

void TMainForm::showTestAreaMovie() {
    // Played once, stretched with its aspect ratio kept, centred.
    movie_->jumpToFrame(0);
    const QSize frame = movie_->currentImage().size();
    if (!frame.isEmpty()) movie_->setScaledSize(frame.scaled(GIFImage1->size(), Qt::KeepAspectRatio));
    GIFImage1->setMovie(movie_);
}

void TMainForm::showDefaultButtonFor(QWidget* focused) {
    // As in a dialog: a focused button is the one Enter presses and is framed as such; with the
    // focus anywhere else in the window, OK is. (A button outside a dialog forgets that it is
    // the default when it loses the focus, so OK is told again.)
    if (!focused || focused->window() != this) return;
    auto* button = qobject_cast<QPushButton*>(focused);
    btnOk->setDefault(!button || button == btnOk);
}

void TMainForm::connectHandlers() {
    auto click = [this](QAbstractButton* b, void (TMainForm::*handler)()) {
        connect(b, &QAbstractButton::clicked, this,
                [this, handler] { runGuarded([&] { (this->*handler)(); }); });
    };
    click(btnOk, &TMainForm::btnOkClick);
    click(btnCancel, &TMainForm::btnCancelClick);
    click(btnDetect, &TMainForm::btnDetectClick);
    click(btnAdvance, &TMainForm::btnAdvanceClick);
    click(btnInitial, &TMainForm::btnInitialClick);
    click(btnCalibration, &TMainForm::btnCalibrationClick);
    click(btnDraw, &TMainForm::btnDrawClick);

    // A check box runs its click handler whenever its state changes, by the user or by code.
    auto toggled = [this](QCheckBox* b, void (TMainForm::*handler)()) {
        connect(b, &QCheckBox::toggled, this, [this, handler] { runGuarded([&] { (this->*handler)(); }); });
    };
    toggled(cbUserDefine, &TMainForm::cbUserDefineClick);
    toggled(cbSound, &TMainForm::cbSoundClick);
    toggled(cbCursorOffset, &TMainForm::cbCursorOffsetClick);

    // Only the user's choice or typing is a change; selecting by index from code is not.
    connect(ComboBox1, &QComboBox::activated, this, [this] { runGuarded([this] { ComboBox1Change(); }); });
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, [this] {
        forgetSelectionKeepingText(ComboBox1);
        runGuarded([this] { ComboBox1Change(); });
    });

    connect(TrackBar1, &QSlider::valueChanged, this, [this] { runGuarded([this] { TrackBar1Change(); }); });
    connect(TrackBar2, &QSlider::valueChanged, this, [this] { runGuarded([this] { TrackBar2Change(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { runGuarded([this] { Timer1Timer(); }); });

    focusWatch_ = connect(qApp, &QApplication::focusChanged, this,
                          [this](QWidget*, QWidget* now) { showDefaultButtonFor(now); });

    for (QWidget* w :
         {static_cast<QWidget*>(btnUp), static_cast<QWidget*>(btnRight), static_cast<QWidget*>(btnDown),
          static_cast<QWidget*>(btnLeft), static_cast<QWidget*>(GIFImage1)})
        w->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (watched == ComboBox1->lineEdit()) {
        if (type != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    // The second press of a pair that Qt itself takes for a double click arrives as a
    // double-click event instead of a press: both are presses here.
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (watched == GIFImage1) {
        if (type == QEvent::Show && !testAreaShown_) {
            // The animation plays once: it starts when the user first sees the Setting tab.
            testAreaShown_ = true;
            showTestAreaMovie();
            if (animate_) movie_->start();
        } else if (press) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton &&
                testAreaClicks_->press(me->globalPosition().toPoint(), me->timestamp()))
                runGuarded([this] { GIFImage1DblClick(); });
        }
        return false;
    }
    auto* button = qobject_cast<QWidget*>(watched);
    if (!button || !button->isEnabled()) return false;
    if (press) {
        runGuarded([&] {
            if (watched == btnUp)
                btnUpMouseDown();
            else if (watched == btnRight)
                btnRightMouseDown();
            else if (watched == btnDown)
                btnDownMouseDown();
            else if (watched == btnLeft)
                btnLeftMouseDown();
        });
    } else if (type == QEvent::MouseButtonRelease) {
        runGuarded([this] { btnUpMouseUp(); });
    }
    return false;
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    // Keys no control took: Enter clicks the default button, Escape the cancel button.
    if (event->modifiers() & ~Qt::KeypadModifier) return QWidget::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (btnOk->isEnabled()) btnOk->click();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (btnCancel->isEnabled()) btnCancel->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TMainForm::setGIFImage1Animate(bool on) {
    animate_ = on;
    if (!on)
        movie_->stop();
    else if (testAreaShown_)
        movie_->start();
}

void TMainForm::registerForMessages() {
    window_ = kv::win32::registerWindow(kMainFormClass, kMainFormCaption,
                                        [this](uint32_t msg, uint32_t wParam, int32_t lParam) {
                                            dispatchWindowMessage(msg, wParam, lParam);
                                        });
    if (!window_) return;
    messageNotifier_ = new QSocketNotifier(window_->fd(), QSocketNotifier::Read, this);
    connect(messageNotifier_, &QSocketNotifier::activated, this, [this] { window_->poll(); });
}

void TMainForm::dispatchWindowMessage(uint32_t msg, uint32_t wParam, int32_t lParam) {
    emit windowMessageReceived(msg, wParam, lParam);
    if (msg == WM_APPLY_SETTINGS) runGuarded([this] { btnOkClick(); });
}

}  // namespace kv::panel
