#include "panel/detect/comm.h"

#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <QSerialPort>

#include "platform/machine/machine_root.h"

namespace kv::detect {

namespace {
constexpr qsizetype kMaxBlock = 65535;  // OnReceiveData counts bytes in 16 bits

QSerialPort::DataBits dataBits(int byteSize) {
    switch (byteSize) {
        case 5:
            return QSerialPort::Data5;
        case 6:
            return QSerialPort::Data6;
        case 7:
            return QSerialPort::Data7;
        default:
            return QSerialPort::Data8;
    }
}

QSerialPort::Parity parity(TParity p) {
    switch (p) {
        case TParity::Odd:
            return QSerialPort::OddParity;
        case TParity::Even:
            return QSerialPort::EvenParity;
        case TParity::Mark:
            return QSerialPort::MarkParity;
        case TParity::Space:
            return QSerialPort::SpaceParity;
        case TParity::None:
            break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits stopBits(TStopBits s) {
    switch (s) {
        case TStopBits::_1_5:
            return QSerialPort::OneAndHalfStop;
        case TStopBits::_2:
            return QSerialPort::TwoStop;
        case TStopBits::_1:
            break;
    }
    return QSerialPort::OneStop;
}
}  // namespace

TComm::TComm(QObject* parent) : QObject(parent), port_(new QSerialPort(this)) {
    gapTimer_.setSingleShot(true);
    connect(&gapTimer_, &QTimer::timeout, this, &TComm::deliverBlock);
    connect(port_, &QSerialPort::readyRead, this, &TComm::readAvailable);
    connect(port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        // The device went away (e.g. the far end of a pty closed): stop reading from it.
        if (e == QSerialPort::ResourceError && port_->isOpen()) StopComm();
    });
}

TComm::~TComm() {
    StopComm();
}

bool TComm::isOpen() const {
    return port_->isOpen();
}

void TComm::setBaudRate(int rate) {
    if (rate == baudRate_) return;
    baudRate_ = rate;
    if (port_->isOpen() && rate > 0) port_->setBaudRate(rate);
}

void TComm::StartComm() {
    if (port_->isOpen()) throw ECommsError("port already open");
    // Only "COM" followed by digits resolves, and only through its dosdevices link.
    const std::filesystem::path device = kv::machine::comDevice(commName_.toStdString());
    if (device.empty()) throw ECommsError("no such port: " + commName_.toStdString());

    port_->setPortName(QString::fromStdString(device.string()));
    if (!port_->open(QIODevice::ReadWrite))
        throw ECommsError("cannot open " + commName_.toStdString() + ": " +
                          port_->errorString().toStdString());
    // Qt marks the tty exclusive (TIOCEXCL), which does not hold against a privileged user;
    // the advisory lock keeps two cooperating programs off one port in any case.
    if (::flock(port_->handle(), LOCK_EX | LOCK_NB) != 0) {
        port_->close();
        throw ECommsError("port in use: " + commName_.toStdString());
    }
    try {
        applyLineSettings();
    } catch (...) {
        StopComm();
        throw;
    }
}

void TComm::applyLineSettings() {
    if (baudRate_ > 0 && !port_->setBaudRate(baudRate_)) throw ECommsError("cannot set the bit rate");
    if (!port_->setDataBits(dataBits(ByteSize)) || !port_->setParity(parity(Parity)) ||
        !port_->setStopBits(stopBits(StopBits)))
        throw ECommsError("cannot set the line format");
    const bool rtsHandshake = RtsControl == TRtsControl::RtsHandshake;
    if (!port_->setFlowControl(Outx_CtsFlow || rtsHandshake ? QSerialPort::HardwareControl
                                                            : QSerialPort::NoFlowControl))
        throw ECommsError("cannot set flow control");
    applyTtyExtras();
    // A pty has no modem lines; failing to raise them is no reason to give up the port.
    if (DtrControl != TDtrControl::DtrHandshake)
        port_->setDataTerminalReady(DtrControl == TDtrControl::DtrEnable);
    if (!rtsHandshake) port_->setRequestToSend(RtsControl == TRtsControl::RtsEnable);
    port_->clearError();
}

// What Qt does not offer: XON/XOFF per direction with our own characters, and parity checking.
void TComm::applyTtyExtras() {
    termios tio{};
    const int fd = port_->handle();
    if (::tcgetattr(fd, &tio) != 0) throw ECommsError("cannot read the line settings");
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
    if (Outx_XonXoffFlow) tio.c_iflag |= IXON;
    if (Inx_XonXoffFlow) tio.c_iflag |= IXOFF;
    if (ParityCheck) tio.c_iflag |= INPCK | (ReplaceWhenParityError ? 0 : IGNPAR);
    tio.c_cc[VSTART] = XonChar;
    tio.c_cc[VSTOP] = XoffChar;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) throw ECommsError("cannot set the line settings");
}

void TComm::StopComm() {
    gapTimer_.stop();
    pending_.clear();
    if (!port_->isOpen()) return;
    (void)::flock(port_->handle(), LOCK_UN);  // the close below drops it in any case
    port_->close();
}

bool TComm::WriteCommData(const char* buffer, uint16_t length) {
    if (!port_->isOpen()) return false;
    return port_->write(buffer, length) == length;
}

void TComm::readAvailable() {
    QByteArray bytes = port_->readAll();
    if (IgnoreNullChar) bytes.replace(QByteArray(1, '\0'), QByteArray());
    if (bytes.isEmpty()) return;
    pending_ += bytes;
    if (ReadIntervalTimeout <= 0 || pending_.size() >= kMaxBlock)
        deliverBlock();
    else
        gapTimer_.start(ReadIntervalTimeout);
}

void TComm::deliverBlock() {
    gapTimer_.stop();
    while (!pending_.isEmpty()) {
        const QByteArray block = pending_.left(kMaxBlock);
        pending_.remove(0, block.size());
        if (OnReceiveData) OnReceiveData(this, block.constData(), static_cast<uint16_t>(block.size()));
        if (!port_->isOpen()) break;  // the handler closed the port: the rest is dropped
    }
}

}  // namespace kv::detect
