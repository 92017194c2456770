/*
 * Walks COM1..COM4 in order with one PortProber, probing each port whose link under the machine
 * root is a symlink, and stops at the first controller that answers. Control passes from start to
 * next, then through the prober's queued finished signal into portFinished, which either moves on
 * to the next port or records the result and emits done. port_ and probing_ are shared by these
 * steps and by stop.
 */
#include "tools/kvdetect/detection_run.h"

#include <filesystem>
#include <string>

#include "common/com_ports.h"
#include "common/setting_encodings.h"
#include "common/settings.h"
#include "platform/machine/machine_root.h"
#include "platform/registry/korvalen_key.h"

namespace kv::kvdetect {

namespace fs = std::filesystem;

namespace {
QString comName(int port) {
    return QStringLiteral("COM%1").arg(port);
}

bool linked(int port) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(machine::comLink(port), ec));
}
}  // namespace

uint8_t irqOfPort(int port) {
    // A port number missing from the port table falls back to the IRQ of the table's first entry.
    const uint8_t usual = comPortByNumber(port).value_or(kComPorts[0]).irq;
    std::error_code ec;
    if (!fs::exists(machine::registryFile(), ec)) return usual;  // reading creates no store
    try {
        registry::RegistryStore store(machine::registryFile());
        registry::KorvalenKey key(store);
        const auto listed = settings::readListedPort(key, port);
        if (!listed) return usual;
        // A listed IRQ that irqNumber cannot read also yields the usual IRQ.
        return settings::irqNumber(listed->irq).value_or(usual);
    } catch (const registry::RegistryError&) {
        return usual;
    }
}

DetectionRun::DetectionRun(QObject* parent) : QObject(parent) {
    // Queued: the next port is opened after the prober has left its receive handler.
    connect(&prober_, &PortProber::finished, this, &DetectionRun::portFinished, Qt::QueuedConnection);
    connect(&prober_, &PortProber::rateChanged, this,
            [this](int baud) { emit portStatus(port_, QStringLiteral("probing at %1 bit/s").arg(baud)); });
}

DetectionRun::~DetectionRun() = default;

void DetectionRun::start() {
    // Ports without a device are shown as such at once, not only when their turn comes.
    for (int port = kFirstPort; port <= kLastPort; ++port)
        if (!linked(port)) emit portStatus(port, QStringLiteral("not linked"));
    next();
}

void DetectionRun::next() {
    // Pre-increment: port_ starts at kFirstPort - 1, so the first call tries COM1; once port_ is
    // kLastPort, after stop or a find, the loop ends at once.
    while (++port_ <= kLastPort) {
        if (!linked(port_)) continue;
        probing_ = bool(prober_.start(comName(port_)));
        if (probing_) return;
        emit portStatus(port_, QStringLiteral("cannot be opened"));
    }
    // Reached when every port was skipped, could not be opened or gave no answer, so found_ stays
    // empty.
    emit done();
}

void DetectionRun::stop() {
    if (probing_) {
        prober_.cancel();
        probing_ = false;
        reportNotGivenBack();
    }
    port_ = kLastPort;
}

void DetectionRun::reportNotGivenBack() {
    for (const std::string& problem : prober_.notGivenBack())
        emit notGivenBack(port_, QString::fromStdString(problem));
}

void DetectionRun::portFinished() {
    if (!probing_) return;  // stopped meanwhile
    probing_ = false;
    reportNotGivenBack();  // the port is closed, its settings given back as they were
    const kv::detect::ProbeResult& r = prober_.result();
    if (!r.IsFound) {
        emit portStatus(port_, QStringLiteral("no answer"));
        next();
        return;
    }
    if (r.FoundChip == kEchoedIdentityChip) {
        emit portStatus(port_, QStringLiteral("echoes what it is sent (a loop-back plug?)"));
        next();
        return;
    }
    // The settings store is read for the IRQ only here, once a controller has answered.
    found_ =
        KvMouseRecord{uint8_t(port_), irqOfPort(port_), r.FoundChip, uint32_t(r.FoundBaud), r.FoundFirmware};
    emit portStatus(
        port_,
        QStringLiteral("found %1 at %2 bit/s").arg(QString::fromStdString(r.FoundChip)).arg(r.FoundBaud));
    port_ = kLastPort;
    emit done();
}

}  // namespace kv::kvdetect
