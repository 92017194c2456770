#pragma once
// Probes one COM port the way the control panel's probe window does: the firmware, identity and
// speed commands on the probe tick at 19200, 9600 and 1200 bit/s, each received block read by
// the same answer rules. Reports the rate it is at and, once, the outcome.
#include <QObject>
#include <QString>
#include <QTimer>

#include "common/expected.h"
#include "probe/comm.h"
#include "probe/probe_protocol.h"

namespace kv::kvdetect {

class PortProber : public QObject {
    Q_OBJECT
public:
    explicit PortProber(QObject* parent = nullptr);

    // Opens the port and starts the schedule; why not when it cannot be opened.
    Expected<void> start(const QString& comName);
    // Ends a probe under way at once: the port is closed and finished() is not emitted.
    void cancel();
    const kv::detect::ProbeResult& result() const { return result_; }
    // What closing the port could not give back to its device (the port keeps the rest as found).
    const std::vector<std::string>& notGivenBack() const { return comm_.NotGivenBack(); }

signals:
    void rateChanged(int baud);
    // The probe is over: result().IsFound tells whether a controller answered. The port is closed.
    void finished();

private:
    void tick();
    void receive(const char* buffer, uint16_t length);
    void finish();

    kv::detect::TComm comm_;
    QTimer timer_;
    kv::detect::ProbeSchedule schedule_;
    kv::detect::ProbeResult result_;
    int shownRate_ = 0;
};

}  // namespace kv::kvdetect
