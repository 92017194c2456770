#pragma once
// The full-screen calibration window: one target at a time, each accepted touch measured through
// the driver's raw point. Created once and reused for every calibration of the run.
#include <QDialog>
#include <memory>

namespace Ui {
class TCalibForm;
}

namespace kv::panel {

class TCalibForm : public QDialog {
    Q_OBJECT
public:
    explicit TCalibForm(QWidget* owner = nullptr);
    ~TCalibForm() override;
    Q_DISABLE_COPY_MOVE(TCalibForm)

    // True when the last run ended through Cancel or Escape.
    bool Cancelled = false;

    // Shows the window modally; the screen cursor in force before is back when it returns.
    int ShowModal();

    void FormShow();
    void FormResize();
    void FormMouseDown();
    void btnCancelClick();
    void FormKeyPress(char key);

    Ui::TCalibForm* ui() const { return ui_.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Loads the stored (or default) calibration into the controller; false without the driver.
    bool sendStoredCalibration();
    std::unique_ptr<Ui::TCalibForm> ui_;
    bool pointerHidden_ = false;
};

}  // namespace kv::panel
