#include "panel/detect/tests/detect_test_support.h"

#include "platform/machine/machine_root.h"
#include "platform/serial/line_speed.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QThread>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace kv::detect::test {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

FastTiming::FastTiming(DetectTiming t) : saved_(detectTiming()) { setDetectTiming(t); }
FastTiming::~FastTiming() { setDetectTiming(saved_); }

PtyPort::PtyPort(int comNumber, Responder responder) : responder_(std::move(responder)) {
    char name[128];
    int master = -1, terminal = -1;
    if (::openpty(&master, &terminal, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    master_.reset(master);
    terminalFd_.reset(terminal);
    terminal_ = name;
    // A touchsim or kvd started later must not hold our line's ends open.
    const int status = ::fcntl(master, F_GETFL);
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(terminal, F_SETFD, FD_CLOEXEC) != 0 || status < 0 ||
        ::fcntl(master, F_SETFL, status | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot set up the pty's descriptors");
    termios t{};
    if (::tcgetattr(terminal, &t) != 0) throw std::runtime_error("cannot read the pty's settings");
    ::cfmakeraw(&t);
    if (::tcsetattr(terminal, TCSANOW, &t) != 0) throw std::runtime_error("cannot make the pty raw");
    kv::machine::ensureRoot();
    link_ = kv::machine::comLink(comNumber);
    std::filesystem::remove(link_);
    std::filesystem::create_symlink(terminal_, link_);
    notifier_ = std::make_unique<QSocketNotifier>(master_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readMaster(); });
}

PtyPort::~PtyPort() {
    notifier_.reset();
    std::error_code ec;
    std::filesystem::remove(link_, ec);
}

uint32_t PtyPort::baud() const { return kv::serial::lineBaud(terminalFd_.get()); }

void PtyPort::send(const QByteArray& bytes) {
    if (::write(master_.get(), bytes.constData(), bytes.size()) != bytes.size()) throw std::runtime_error("pty write failed");
}

QByteArray PtyPort::receivedBytes() const {
    QByteArray all;
    for (const Piece& p : received_) all += p.bytes;
    return all;
}

void PtyPort::readMaster() {
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(master_.get(), buf, sizeof buf);
        if (n <= 0) return;
        const QByteArray bytes(buf, n);
        received_.push_back({bytes, baud()});
        if (responder_) {
            const QByteArray answer = responder_(bytes, baud());
            if (!answer.isEmpty()) send(answer);
        }
    }
}

void endWithTheTest(QProcess& process) {
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    });
}

TouchSim::TouchSim(int comNumber, const std::string& model, const std::string& firmware) {
    kv::machine::ensureRoot();
    const char* binDir = std::getenv("KV_BIN_DIR");
    const QString program = QString::fromLocal8Bit(binDir ? binDir : ".") + QStringLiteral("/touchsim");
    QStringList args{QStringLiteral("--model"), QString::fromStdString(model)};
    if (!firmware.empty()) args << QStringLiteral("--firmware") << QString::fromStdString(firmware);
    const auto link = kv::machine::comLink(comNumber);
    args << QStringLiteral("--link") << QString::fromStdString(link.string());
    endWithTheTest(process_);
    process_.start(program, args);
    if (!process_.waitForStarted(10000)) throw std::runtime_error("touchsim did not start");
    // Ready once it has said so (the link is in place by then).
    if (!waitUntil([this] { return output().contains(QLatin1String("touchsim ")); }, 20000))
        throw std::runtime_error("touchsim did not come up");
}

TouchSim::~TouchSim() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

QString TouchSim::output() {
    output_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
    return output_;
}

}  // namespace kv::detect::test
