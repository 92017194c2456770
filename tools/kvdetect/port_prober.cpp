/*
 * Runs one probe on a named port. start opens it at the first chip speed and starts the timer; on
 * each tick the ProbeSchedule gives the rate and the command to send, and each received block is
 * read into result_. Either the schedule running out or a recognised answer leads to finish, which
 * stops the timer, closes the port and emits finished.
 */
#include "tools/kvdetect/port_prober.h"

#include "common/chips.h"
#include "probe/detect_timing.h"

namespace kv::kvdetect {

using namespace kv::detect;

PortProber::PortProber(QObject* parent) : QObject(parent) {
    comm_.ReadIntervalTimeout = detectTiming().blockGapMs;
    comm_.OnReceiveData = [this](QObject*, const char* buffer, uint16_t length) { receive(buffer, length); };
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(detectTiming().probeTickMs);
    connect(&timer_, &QTimer::timeout, this, &PortProber::tick);
}

Expected<void> PortProber::start(const QString& comName) {
    result_ = {};
    schedule_ = {};
    shownRate_ = 0;
    comm_.setCommName(comName);
    comm_.setBaudRate(int(kChipSpeeds[0].baud));  // the first pass
    try {
        comm_.StartComm();
    } catch (const ECommsError& e) {
        return Unexpected{e.what()};
    }
    schedule_.begin();
    timer_.start();
    return {};
}

void PortProber::tick() {
    const ProbeTick t = schedule_.tick(comm_.BaudRate());
    comm_.setBaudRate(t.baudRate);
    if (t.finished) {
        finish();
        return;
    }
    if (t.command != 0) {
        const ProbeCommand& cmd = probeCommand(t.command);
        comm_.WriteCommData(reinterpret_cast<const char*>(cmd.data()), static_cast<uint16_t>(cmd.size()));
    }
    if (t.baudRate != shownRate_) emit rateChanged(shownRate_ = t.baudRate);
}

void PortProber::receive(const char* buffer, uint16_t length) {
    // A block that arrives after the timer has stopped, whether finished or cancelled, is dropped,
    // so it cannot call finish a second time.
    if (!timer_.isActive()) return;
    if (readProbeAnswer(blockHexText(buffer, length), comm_.BaudRate(), result_)) finish();
}

void PortProber::cancel() {
    timer_.stop();
    comm_.StopComm();
}

void PortProber::finish() {
    timer_.stop();
    comm_.StopComm();
    emit finished();
}

}  // namespace kv::kvdetect
