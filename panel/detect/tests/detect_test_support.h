#pragma once
// Helpers of the detection tests: serial ports played on ptys linked as COM ports in the test's
// machine root, the touchsim controller emulator, and waiting with the event loop running.
#include "common/unique_fd.h"
#include "panel/detect/detect_timing.h"

#include <QByteArray>
#include <QProcess>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace kv::detect::test {

// Runs the event loop until pred() holds or timeoutMs passed; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 20000);

// Short pauses for tests; restores the product's on destruction.
class FastTiming {
public:
    explicit FastTiming(DetectTiming t);
    ~FastTiming();
    FastTiming(const FastTiming&) = delete;
    FastTiming& operator=(const FastTiming&) = delete;

private:
    DetectTiming saved_;
};

// A pty whose terminal side is dosdevices/comN. The far end may answer what the port writes.
class PtyPort {
public:
    // Answer to bytes written by the port, given the terminal's current bit rate.
    using Responder = std::function<QByteArray(const QByteArray& written, uint32_t baud)>;

    explicit PtyPort(int comNumber, Responder responder = {});
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    std::string terminalName() const { return terminal_; }
    int terminalFd() const { return terminalFd_.get(); }  // our own handle on the terminal side
    uint32_t baud() const;                          // the terminal side's bit rate
    void send(const QByteArray& bytes);             // as the far end
    // Everything the port wrote so far, with the bit rate at which each piece was read.
    struct Piece {
        QByteArray bytes;
        uint32_t baud;
    };
    const std::vector<Piece>& received() const { return received_; }
    QByteArray receivedBytes() const;

private:
    void readMaster();

    // In this order, so that the terminal side closes first.
    kv::UniqueFd master_;
    kv::UniqueFd terminalFd_;
    std::string terminal_;
    std::filesystem::path link_;
    Responder responder_;
    std::vector<Piece> received_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Has the child killed when the test program ends, even by a crash or its time-out.
void endWithTheTest(QProcess& process);

// touchsim --model MODEL [--firmware HHHH] --link dosdevices/comN, until destroyed.
class TouchSim {
public:
    TouchSim(int comNumber, const std::string& model, const std::string& firmware = {});
    ~TouchSim();
    // What touchsim reported on its standard output so far.
    QString output();

private:
    QProcess process_;
    QString output_;
};

}  // namespace kv::detect::test
