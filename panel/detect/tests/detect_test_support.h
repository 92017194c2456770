#pragma once
// Helpers of the detection tests: serial ports played on ptys linked as COM ports in the test's
// machine root, the touchsim controller emulator, and waiting with the event loop running.
#include <QByteArray>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "panel/detect/advdetform.h"
#include "probe/detect_timing.h"
#include "tests/support/child_process.h"
#include "tools/touchsim/pty_link.h"

class QSocketNotifier;

namespace kv::detect::test {

// The main window's controls that advanced detection fills in, made as children of mainWindow:
// COM1 and COM2 in an editable box, PORT 3F8H, IRQ 4, "user defined" unchecked.
AdvDetTargets mainWindowTargets(QWidget& mainWindow);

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

    std::string terminalName() const { return pty_.terminalName(); }
    int terminalFd() const { return pty_.terminalFd(); }  // our own handle on the terminal side
    uint32_t baud() const;                                // the terminal side's bit rate
    void send(const QByteArray& bytes);                   // as the far end
    // Everything the port wrote so far, with the bit rate at which each piece was read.
    struct Piece {
        QByteArray bytes;
        uint32_t baud;
    };
    const std::vector<Piece>& received() const { return received_; }
    QByteArray receivedBytes() const;

private:
    void readMaster();

    kv::touchsim::PtyLink pty_;
    Responder responder_;
    std::vector<Piece> received_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// touchsim --model MODEL [--firmware HHHH] --link dosdevices/comN, until destroyed.
class TouchSim {
public:
    TouchSim(int comNumber, const std::string& model, const std::string& firmware = {});
    ~TouchSim();
    // What touchsim reported on its standard output so far.
    QString output();

private:
    std::unique_ptr<kv::test::ChildProcess> process_;
};

}  // namespace kv::detect::test
