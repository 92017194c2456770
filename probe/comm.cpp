#include "probe/comm.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/machine/machine_root.h"
#include "platform/serial/line_io.h"
#include "platform/serial/line_speed.h"

namespace kv::detect {

namespace {
constexpr qsizetype kMaxBlock = 65535;  // OnReceiveData counts bytes in 16 bits

tcflag_t dataBits(int byteSize) {
    switch (byteSize) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

tcflag_t parity(TParity p) {
    switch (p) {
        case TParity::Odd:
            return PARENB | PARODD;
        case TParity::Even:
            return PARENB;
        case TParity::Mark:
            return PARENB | CMSPAR | PARODD;
        case TParity::Space:
            return PARENB | CMSPAR;
        case TParity::None:
            break;
    }
    return 0;
}

// Both directions at the rate; false for a rate the line has no setting for.
bool setSpeed(termios& t, int rate) {
    const auto speed = kv::serial::termiosSpeed(uint32_t(rate));
    return speed && cfsetispeed(&t, *speed) == 0 && cfsetospeed(&t, *speed) == 0;
}
}  // namespace

TComm::TComm(QObject* parent) : QObject(parent) {
    gapTimer_.setSingleShot(true);
    connect(&gapTimer_, &QTimer::timeout, this, &TComm::deliverBlock);
    connect(&readNotifier_, &QSocketNotifier::activated, this, &TComm::readAvailable);
    connect(&writeNotifier_, &QSocketNotifier::activated, this, &TComm::writeQueued);
}

TComm::~TComm() {
    StopComm();
}

bool TComm::isOpen() const {
    return line_.isOpen();
}

void TComm::setBaudRate(int rate) {
    if (rate == baudRate_) return;
    baudRate_ = rate;
    if (!line_.isOpen() || rate <= 0) return;
    // A rate the line does not take leaves it at the one it has, as a failed setting would.
    termios t{};
    if (::tcgetattr(line_.fd(), &t) == 0 && setSpeed(t, rate)) (void)::tcsetattr(line_.fd(), TCSANOW, &t);
}

void TComm::StartComm() {
    if (line_.isOpen()) throw ECommsError("port already open");
    // Only "COM" followed by digits resolves, and only through its dosdevices link.
    const std::filesystem::path device = kv::machine::comDevice(commName_.toStdString());
    if (device.empty()) throw ECommsError("no such port: " + commName_.toStdString());

    const kv::serial::Opened opened = line_.open(device);
    if (opened.inUse) throw ECommsError("port in use: " + commName_.toStdString());
    if (!opened) throw ECommsError("cannot open " + commName_.toStdString() + ": " + opened.why);
    try {
        applyLineSettings();
    } catch (...) {
        StopComm();
        throw;
    }
    readNotifier_.setSocket(line_.fd());
    writeNotifier_.setSocket(line_.fd());
    readNotifier_.setEnabled(true);
}

void TComm::applyLineSettings() {
    const int fd = line_.fd();
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) throw ECommsError("cannot read the line settings");
    if (baudRate_ > 0 && !setSpeed(tio, baudRate_)) throw ECommsError("cannot set the bit rate");
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= dataBits(ByteSize) | parity(Parity);
    // A UART sends one and a half stop bits for "two" with 5 data bits, and has no such setting
    // for any other size.
    if (StopBits == TStopBits::_2 || (StopBits == TStopBits::_1_5 && ByteSize == 5)) tio.c_cflag |= CSTOPB;
    if (StopBits == TStopBits::_1_5 && ByteSize != 5) throw ECommsError("cannot set the line format");
    const bool rtsHandshake = RtsControl == TRtsControl::RtsHandshake;
    if (Outx_CtsFlow || rtsHandshake) tio.c_cflag |= CRTSCTS;
    // XON/XOFF per direction with our own characters, and parity checking.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
    if (Outx_XonXoffFlow) tio.c_iflag |= IXON;
    if (Inx_XonXoffFlow) tio.c_iflag |= IXOFF;
    if (ParityCheck) tio.c_iflag |= INPCK | (ReplaceWhenParityError ? 0 : IGNPAR);
    tio.c_cc[VSTART] = XonChar;
    tio.c_cc[VSTOP] = XoffChar;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) throw ECommsError("cannot set the line settings");
    applyModemLines();
}

void TComm::applyModemLines() {
    const int fd = line_.fd();
    // A pty has no modem lines; failing to set them is no reason to give up the port.
    auto set = [fd](int line, bool on) { (void)::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line); };
    if (DtrControl != TDtrControl::DtrHandshake) set(TIOCM_DTR, DtrControl == TDtrControl::DtrEnable);
    if (RtsControl != TRtsControl::RtsHandshake) set(TIOCM_RTS, RtsControl == TRtsControl::RtsEnable);
}

void TComm::StopComm() {
    gapTimer_.stop();
    pending_.clear();
    outgoing_.clear();
    if (!line_.isOpen()) return;
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    // What could not be given back stays as it is; the port closes in any case.
    notGivenBack_ = line_.close();
}

void TComm::lineLost() {
    readNotifier_.setEnabled(false);
    writeNotifier_.setEnabled(false);
    line_.hangUp();
    StopComm();
}

bool TComm::WriteCommData(const char* buffer, uint16_t length) {
    if (!line_.isOpen()) return false;
    outgoing_.append(buffer, length);
    // What the line does not take now goes when it can; a write from the event loop need not wait.
    if (!writeNotifier_.isEnabled()) writeQueued();
    return line_.isOpen();
}

void TComm::writeQueued() {
    const serial::LineTransfer t =
        serial::writeLine(line_.fd(), outgoing_.constData(), size_t(outgoing_.size()));
    outgoing_.remove(0, qsizetype(t.bytes));
    if (t.lost()) {
        lineLost();
        return;
    }
    writeNotifier_.setEnabled(!outgoing_.isEmpty());
}

void TComm::readAvailable() {
    // One block's worth a call: a line that never stops leaves the rest to the next turn of the
    // event loop.
    QByteArray bytes(kMaxBlock, Qt::Uninitialized);
    const serial::LineTransfer t = serial::readLine(line_.fd(), bytes.data(), size_t(bytes.size()));
    if (t.lost()) {
        // A hang-up (the far end of a pty closed, an adapter unplugged) or a read error.
        lineLost();
        return;
    }
    const qsizetype got = qsizetype(t.bytes);
    bytes.truncate(got);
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
        if (!line_.isOpen()) break;  // the handler closed the port: the rest is dropped
    }
}

}  // namespace kv::detect
