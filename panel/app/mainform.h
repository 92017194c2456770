#pragma once
// The control panel's main window: five tabs (Configure, Calibrate, Setting, Draw, About) and
// OK / Cancel. Its construction is the start-up load; its handlers are spread over the folders
// that own them (app/, calib/, drawtest/, detect/).
// The control classes are included so that handlers elsewhere can use the controls directly.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

class QMovie;
class QSocketNotifier;

namespace Ui {
class TMainForm;  // generated from forms/mainform.ui
}
namespace kv::win32 {
class RegisteredWindow;
}

namespace kv::panel {

class DoubleClickRecognizer;

class TMainForm : public QWidget {
    Q_OBJECT

public:
    // Builds the window and runs the start-up load. Errors of the load (registry, conversion)
    // escape; "not installed" and a wrong driver version show their message and Terminate().
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;
    Q_DISABLE_COPY_MOVE(TMainForm)

    // Creates the calibration window that lives for the whole run (calib/ defines it).
    void createCalibForm();

    // --- controls, named as in the form -----------------------------------------------------
    QTabWidget* PageControl1 = nullptr;
    // Configure
    QLabel* szControllerType = nullptr;
    QLabel* szFirmware = nullptr;
    QLabel* szBaudRate = nullptr;
    QLabel* szStatus = nullptr;
    QComboBox* ComboBox1 = nullptr;  // editable; selecting by index raises no change event
    QLineEdit* IRQ = nullptr;
    QLineEdit* PORT = nullptr;
    QCheckBox* cbUserDefine = nullptr;  // setChecked() from code runs cbUserDefineClick on change
    QPushButton* btnDetect = nullptr;
    QPushButton* btnAdvance = nullptr;
    // Calibrate
    QPushButton* btnInitial = nullptr;
    QPushButton* btnCalibration = nullptr;
    // Setting
    QCheckBox* cbRightClickButton = nullptr;
    QCheckBox* cbSound = nullptr;
    QCheckBox* cbLongBeep = nullptr;
    QCheckBox* cbHideCursor = nullptr;
    QCheckBox* cbCursorOffset = nullptr;
    QPushButton* btnUp = nullptr;
    QPushButton* btnRight = nullptr;
    QPushButton* btnDown = nullptr;
    QPushButton* btnLeft = nullptr;
    QFrame* Panel2 = nullptr;      // cursor test panel
    QLabel* backcur = nullptr;     // reference cursor picture
    QLabel* movecur = nullptr;     // offset cursor picture
    QSlider* TrackBar1 = nullptr;  // Speed 100..900
    QSlider* TrackBar2 = nullptr;  // Area 10..90
    QFrame* Panel1 = nullptr;      // test area
    QLabel* GIFImage1 = nullptr;   // shows the test-area animation
    // Draw
    QPushButton* btnDraw = nullptr;
    // About
    QLabel* szAppVersion = nullptr;
    QLabel* szDriverVersion = nullptr;
    QLabel* szDSChip = nullptr;
    // Below the tabs
    QPushButton* btnOk = nullptr;      // default button (Enter)
    QPushButton* btnCancel = nullptr;  // cancel button (Escape)
    QTimer* Timer1 = nullptr;          // jog repeat, disabled, 300 ms

    // The test-area animation setting (GIFImage1's Animate).
    bool GIFImage1Animate() const { return animate_; }
    void setGIFImage1Animate(bool on);
    QMovie* GIFImage1Movie() const { return movie_; }

    // --- handlers ------------------------------------------------------------------------------
    void btnOkClick();           // Apply (app/apply.cpp)
    void btnCancelClick();       // Cancel (app/cancel.cpp)
    void btnDetectClick();       // detect/
    void btnAdvanceClick();      // detect/
    void btnInitialClick();      // calib/
    void btnCalibrationClick();  // calib/
    void btnDrawClick();         // drawtest/
    // Setting tab and port fields (app/live_controls.cpp)
    void ComboBox1Change();
    void cbUserDefineClick();
    void cbSoundClick();
    void cbCursorOffsetClick();
    void btnUpMouseDown();
    void btnRightMouseDown();
    void btnDownMouseDown();
    void btnLeftMouseDown();
    void btnUpMouseUp();  // mouse up of any of the four jog buttons
    void Timer1Timer();
    void TrackBar1Change();
    void TrackBar2Change();
    void GIFImage1DblClick();

    // Window messages from other programs: 1135 runs Apply, everything else is ignored.
    void dispatchWindowMessage(uint32_t msg, uint32_t wParam, int32_t lParam);

signals:
    // Every window message that reaches the main window, before it is handled.
    void windowMessageReceived(uint32_t msg, uint32_t wParam, int32_t lParam);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kJogFirstDelayMs = 300;  // Timer1: first repeat of a held jog button
    static constexpr int kJogRepeatMs = 50;       // then every 50 ms

    void bindControls();
    void showTestAreaMovie();
    void connectHandlers();
    void startupLoad();  // app/startup_load.cpp
    void jogStep(int direction);
    void showDefaultButtonFor(QWidget* focused);
    void registerForMessages();

    std::unique_ptr<Ui::TMainForm> ui_;
    QMovie* movie_ = nullptr;
    bool animate_ = true;
    QMetaObject::Connection focusWatch_;
    bool testAreaShown_ = false;  // the Setting tab has been shown
    std::unique_ptr<DoubleClickRecognizer> testAreaClicks_;
    std::unique_ptr<kv::win32::RegisteredWindow> window_;
    QSocketNotifier* messageNotifier_ = nullptr;
};

}  // namespace kv::panel
