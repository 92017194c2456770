#pragma once
// TDetectForm: the probe window. Shown modally once per candidate port by Detect; opens the port,
// sends the probe commands on a 500 ms tick at 19200, 9600 and 1200 bit/s and closes itself as
// soon as an answer identifies a controller or all three rates have passed.
#include <QDialog>
#include <QString>
#include <QTimer>
#include <memory>

#include "probe/comm.h"
#include "probe/probe_protocol.h"

namespace Ui {
class TDetectForm;
}
class QLabel;

namespace kv::detect {

class TDetectForm : public QDialog {
    Q_OBJECT
public:
    explicit TDetectForm(QWidget* owner);
    ~TDetectForm() override;
    Q_DISABLE_COPY_MOVE(TDetectForm)

    TComm Comm1;
    QTimer Timer1;
    QLabel* Panel1() const;

    // Results, read by Detect when the modal display ends. They are not cleared between ports.
    bool IsFound() const { return result_.IsFound; }
    int FoundBaud() const { return result_.FoundBaud; }
    QString FoundChip() const { return QString::fromStdString(result_.FoundChip); }
    QString FoundFirmware() const { return QString::fromStdString(result_.FoundFirmware); }
    const ProbeSchedule& schedule() const { return schedule_; }
    ProbeResult& result() { return result_; }

    // Event handlers, public so that they can be driven directly.
    void FormShow();
    void Timer1Timer();
    void Comm1ReceiveData(QObject* sender, const char* buffer, uint16_t bufferLength);
    void FormClose();

    // Ends the modal display; the port is closed on the way.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setStatusCaption();

    std::unique_ptr<Ui::TDetectForm> ui_;
    ProbeSchedule schedule_;
    ProbeResult result_;
};

}  // namespace kv::detect
