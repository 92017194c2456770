#pragma once
// One detection run: COM1..COM4 in turn, skipping ports the machine root does not link to a
// device, each probed until a controller answers. Ends with what was found, or with nothing.
#include <QObject>
#include <QString>
#include <optional>

#include "common/kvmouse_cfg.h"
#include "tools/kvdetect/port_prober.h"

namespace kv::kvdetect {

inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 4;

class DetectionRun : public QObject {
    Q_OBJECT
public:
    explicit DetectionRun(QObject* parent = nullptr);
    ~DetectionRun() override;
    Q_DISABLE_COPY_MOVE(DetectionRun)

    void start();
    // Cuts the run short (the window closed, a signal): the port being probed is closed and given
    // back as it was found; done() is not emitted and nothing is found.
    void stop();
    const std::optional<KvMouseRecord>& found() const { return found_; }

signals:
    // What is happening on port n (1..4), as a short line for the window.
    void portStatus(int port, const QString& text);
    // What closing port n (1..4) could not give back to its device, one problem a line.
    void notGivenBack(int port, const QString& problem);
    void done();

private:
    void next();
    void portFinished();
    // Says on standard error what the closed port could not give back to its device.
    void reportNotGivenBack();

    PortProber prober_;
    int port_ = kFirstPort - 1;
    bool probing_ = false;  // the prober has port_ open
    std::optional<KvMouseRecord> found_;
};

// A line that echoes what it is sent (a loop-back plug, a modem echoing) answers the identity
// query F0 00 00 00 00 with itself, which reads as chip "0000": no controller says that.
inline constexpr const char* kEchoedIdentityChip = "0000";

// The IRQ of COM n: the installation's "COMn_IRQ" in the settings store, else the PC's usual one.
uint8_t irqOfPort(int port);

}  // namespace kv::kvdetect
