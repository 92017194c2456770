/*
 * Implements the application services of the header with Qt. MessageBox is the single path for
 * every box: ShowMessage and ShowException both go through it, so a test responder set with
 * setMessageResponder answers all of them. Terminate, Terminated, TerminatedStatus and
 * resetTerminated share one file-level flag and exit status.
 */
#include "panel/app/application.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace kv::panel {

namespace {
// A function-local static, so the responder exists on first use, whatever the order of static
// initialisation.
MessageResponder& responder() {
    static MessageResponder r;
    return r;
}
bool terminated = false;
int terminatedStatus = 0;

// MsgIcon::None has no Qt counterpart and falls through to NoIcon.
QMessageBox::Icon qtIcon(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Information:
            return QMessageBox::Information;
        case MsgIcon::Warning:
            return QMessageBox::Warning;
        case MsgIcon::Error:
            return QMessageBox::Critical;
        case MsgIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

QString applicationTitle() {
    return QString::fromLatin1(kApplicationTitle);
}

int MessageBox(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon) {
    // An empty std::function tests false, so only a set responder bypasses the real box.
    if (responder()) return responder()(ShownMessage{caption, text, buttons, icon});
    QMessageBox box(qtIcon(icon), caption, text,
                    buttons == MsgButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    QApplication::activeWindow());
    // exec() runs a nested loop, so window messages and timers keep being handled meanwhile.
    switch (box.exec()) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        // Any other result of exec(), such as a box closed without pressing a button, maps to
        // IDCANCEL.
        default:
            return IDCANCEL;
    }
}

void ShowMessage(const QString& text) {
    MessageBox(text, applicationTitle());
}

void ShowException(const std::exception& error) {
    MessageBox(QString::fromStdString(error.what()) + QLatin1Char('.'), applicationTitle(), MsgButtons::Ok,
               MsgIcon::Error);
}

void setMessageResponder(MessageResponder r) {
    responder() = std::move(r);
}

// Only std::exception and its subclasses are caught; anything else still leaves the handler.
void runGuarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

void Terminate(int exitStatus) {
    terminated = true;
    terminatedStatus = exitStatus;
    // Ends a running loop. Before the loop starts the flag alone serves: exit() there would make
    // every later event loop (message boxes, waits) return at once.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(exitStatus);
}

int TerminatedStatus() {
    return terminatedStatus;
}

bool Terminated() {
    return terminated;
}
void resetTerminated() {
    terminated = false;
    terminatedStatus = 0;
}

}  // namespace kv::panel
