/*
 * Sets up what the detection tests run against: the main window's controls for advanced detection,
 * a timing override that is undone on scope exit, a pty linked as a COM port in the machine root,
 * and a touchsim child process. PtyPort creates the link and then watches the pty master with a
 * QSocketNotifier. Each batch of bytes the port writes is logged with the terminal side's current
 * bit rate and handed to the optional responder. The responder's reply is written back as the far
 * end. Nothing is read unless a Qt event loop runs. TouchSim is ready only once its output
 * announces it.
 */
#include "panel/detect/tests/detect_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <stdexcept>

#include "platform/machine/machine_root.h"
#include "platform/serial/line_speed.h"
#include "tests/support/event_loop_wait.h"

namespace kv::detect::test {

AdvDetTargets mainWindowTargets(QWidget& mainWindow) {
    AdvDetTargets targets;
    targets.cbUserDefine = new QCheckBox(&mainWindow);
    targets.IRQ = new QLineEdit(QStringLiteral("4"), &mainWindow);
    targets.PORT = new QLineEdit(QStringLiteral("3F8H"), &mainWindow);
    targets.ComboBox1 = new QComboBox(&mainWindow);
    targets.ComboBox1->setEditable(true);
    targets.ComboBox1->addItems({QStringLiteral("COM1"), QStringLiteral("COM2")});
    return targets;
}

// The timing in effect is saved before it is replaced. The destructor therefore restores whatever
// was current, even a value set by an enclosing FastTiming, so nested guards unwind in reverse
// order.
FastTiming::FastTiming(DetectTiming t) : saved_(detectTiming()) {
    setDetectTiming(t);
}
FastTiming::~FastTiming() {
    setDetectTiming(saved_);
}

namespace {

// The COM port's link in the machine root, made first when the root is not there yet.
std::filesystem::path comLinkInRoot(int comNumber) {
    kv::machine::ensureRoot();
    return kv::machine::comLink(comNumber);
}

}  // namespace

PtyPort::PtyPort(int comNumber, Responder responder)
    : pty_(comLinkInRoot(comNumber)), responder_(std::move(responder)) {
    // pty_ is constructed before this body runs, so the master descriptor exists here. Its
    // readability is reported only while an event loop dispatches.
    notifier_ = std::make_unique<QSocketNotifier>(pty_.masterFd(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readMaster(); });
}

PtyPort::~PtyPort() {
    // notifier_ is declared last and would be destroyed first anyway. The reset stops readMaster
    // from firing once pty_ starts to close.
    notifier_.reset();
}

uint32_t PtyPort::baud() const {
    // This is the rate the code under test set on its own end of the line, read back from the
    // terminal descriptor.
    return kv::serial::lineBaud(pty_.terminalFd());
}

void PtyPort::send(const QByteArray& bytes) {
    // A short write counts as a failure just like -1, so a partly sent answer never passes
    // silently.
    if (::write(pty_.masterFd(), bytes.constData(), bytes.size()) != bytes.size())
        throw std::runtime_error("pty write failed");
}

QByteArray PtyPort::receivedBytes() const {
    QByteArray all;
    for (const Piece& p : received_) all += p.bytes;
    return all;
}

// Reads up to 512 bytes at a time until read returns 0 or an error. Each chunk becomes its own
// Piece and is passed to the responder on its own. A frame split across two reads therefore
// reaches the responder in two parts. The bit rate is sampled again for every chunk.
void PtyPort::readMaster() {
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
        if (n <= 0) return;
        const QByteArray bytes(buf, n);
        received_.push_back({bytes, baud()});
        if (responder_) {
            const QByteArray answer = responder_(bytes, baud());
            if (!answer.isEmpty()) send(answer);
        }
    }
}

TouchSim::TouchSim(int comNumber, const std::string& model, const std::string& firmware) {
    kv::machine::ensureRoot();
    const auto link = kv::machine::comLink(comNumber);
    std::vector<std::string> args{"--model", model};
    // An empty firmware leaves out the --firmware pair, so touchsim keeps its own default.
    if (!firmware.empty()) args.insert(args.end(), {"--firmware", firmware});
    args.insert(args.end(), {"--link", link.string()});
    // Output goes to a file per COM number, touchsim-com3.out for COM3, in the machine root.
    process_ = std::make_unique<kv::test::ChildProcess>(
        kv::test::binDir() / "touchsim", args,
        kv::machine::rootPath() / ("touchsim-com" + std::to_string(comNumber) + ".out"));
    // Ready once it has said so (the link is in place by then).
    if (!kv::test::waitWithEvents([this] { return output().contains(QLatin1String("touchsim ")); },
                                  std::chrono::milliseconds(20000)))
        throw std::runtime_error("touchsim did not come up");
}

TouchSim::~TouchSim() {
    // Asks touchsim to stop with SIGTERM, then waits up to 10 seconds for it to exit.
    process_->signal(SIGTERM);
    process_->wait(std::chrono::seconds(10));
}

QString TouchSim::output() {
    return QString::fromLocal8Bit(process_->output());
}

}  // namespace kv::detect::test
