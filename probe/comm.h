#pragma once
// TComm: the serial-port component of the probe window, over the serial line's terminal layer
// (platform/serial/terminal_line.h), read and written from the Qt event loop.
//
// CommName is a DOS port name ("COM1"); it is resolved through the machine root's dosdevices
// links and nothing else is ever used as a device path. The port is opened exclusively with the
// line settings held in the published fields below; what the terminal layer refuses (a console,
// another user's pseudo-terminal, a session's controlling terminal) is never opened, and the
// device's own settings go back to it when the port is closed. Received bytes are collected and
// handed to OnReceiveData in blocks: a block ends when the line has been quiet for
// ReadIntervalTimeout ms after at least one byte. Writes are queued and go out from the event loop.
// A hang-up or read error (the device went away) stops the port and leaves the device as it is.
#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/serial/terminal_line.h"

namespace kv::detect {

// Raised by StartComm when the port cannot be opened or set up.
class ECommsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { _1, _1_5, _2 };
enum class TDtrControl { DtrDisable, DtrEnable, DtrHandshake };
enum class TRtsControl { RtsDisable, RtsEnable, RtsHandshake, RtsTransmissionAvailable };

class TComm : public QObject {
    Q_OBJECT
public:
    // Sender, the received bytes and their number (at most 65535 per call).
    using TReceiveDataEvent = std::function<void(QObject* sender, const char* buffer, uint16_t bufferLength)>;

    explicit TComm(QObject* parent = nullptr);
    ~TComm() override;
    Q_DISABLE_COPY_MOVE(TComm)

    QString CommName() const { return commName_; }
    void setCommName(const QString& name) { commName_ = name; }

    int BaudRate() const { return baudRate_; }
    // Applied to the open line at once. A rate of 0 or below is only remembered: it has no line
    // setting of its own (on a tty it would mean hanging up).
    void setBaudRate(int rate);

    // Opens CommName exclusively for reading and writing and applies the line settings.
    void StartComm();
    // Closes the port; closing a port that is not open does nothing. Bytes not yet handed on are dropped.
    void StopComm();
    // What the last StopComm could not give back to the device, each with why (empty: all went back).
    const std::vector<std::string>& NotGivenBack() const { return notGivenBack_; }
    bool isOpen() const;
    // Queues the bytes for the writer; false when the port is not open or refuses them.
    bool WriteCommData(const char* buffer, uint16_t length);

    TReceiveDataEvent OnReceiveData;

    // Line settings, applied by StartComm.
    int ByteSize = 8;
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::_1;
    bool ParityCheck = false;
    TDtrControl DtrControl = TDtrControl::DtrEnable;
    TRtsControl RtsControl = TRtsControl::RtsEnable;
    bool Outx_CtsFlow = false;
    bool Outx_DsrFlow = false;     // no tty counterpart; kept for the form
    bool DsrSensitivity = false;   // no tty counterpart; kept for the form
    bool Outx_XonXoffFlow = true;  // we stop sending on XOFF from the peer
    bool Inx_XonXoffFlow = true;   // we send XOFF/XON when our input fills
    uint8_t XonChar = 0x11;
    uint8_t XoffChar = 0x13;
    int XonLimit = 500;  // the tty chooses its own limits
    int XoffLimit = 500;
    bool TxContinueOnXoff = true;
    bool ReplaceWhenParityError = false;
    bool IgnoreNullChar = false;  // zero bytes are delivered unless this is on
    uint8_t ReplacedChar = 0x00;
    int ReadIntervalTimeout = 100;  // ms of quiet that end a block; 0 hands on every read at once
    int ReadTotalTimeoutMultiplier = 0;
    int ReadTotalTimeoutConstant = 0;
    int WriteTotalTimeoutMultiplier = 0;
    int WriteTotalTimeoutConstant = 0;

private:
    void readAvailable();
    void writeQueued();
    // The device went away (hang-up, read or write error): the port stops, the line as it is.
    void lineLost();
    void deliverBlock();
    void applyLineSettings();
    void applyModemLines();

    QString commName_;
    int baudRate_ = 9600;
    kv::serial::TerminalLine line_;
    QSocketNotifier readNotifier_{QSocketNotifier::Read};
    QSocketNotifier writeNotifier_{QSocketNotifier::Write};
    QByteArray pending_;   // received, not yet handed on
    QByteArray outgoing_;  // queued, not yet written
    std::vector<std::string> notGivenBack_;
    QTimer gapTimer_;
};

}  // namespace kv::detect
