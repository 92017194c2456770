#include "tests/support/event_loop_wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace kv::test {

bool waitWithEvents(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);  // events from other threads and programs arrive meanwhile
    }
    return true;
}

}  // namespace kv::test
