/*
 * Builds a window with one label per COM port and a status label, and lets callers set and read
 * them by port number 1..4; other numbers are ignored when set and read back as an empty string.
 * Closing the window runs the base handling first and then emits closedByUser, which the owner can
 * use to stop a run.
 */
#include "tools/kvdetect/detect_window.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kv::kvdetect {

DetectWindow::DetectWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Korvalen Detection"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Looking for a Korvalen controller on the serial ports"), this);
    layout->addWidget(heading);
    auto* rows = new QFormLayout;
    for (size_t i = 0; i < ports_.size(); ++i) {
        ports_[i] = new QLabel(QStringLiteral("waiting"), this);
        // Object names COM1..COM4 let each label be found by name; i + 1 turns the zero-based
        // index into the port number.
        ports_[i]->setObjectName(QStringLiteral("COM%1").arg(i + 1));
        rows->addRow(QStringLiteral("COM%1:").arg(i + 1), ports_[i]);
    }
    layout->addLayout(rows);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    layout->addWidget(status_);
    setMinimumWidth(360);
}

void DetectWindow::setPortStatus(int port, const QString& text) {
    // Port 1 maps to ports_[0]; port 0 or 5 changes nothing.
    if (port >= 1 && port <= int(ports_.size())) ports_[size_t(port - 1)]->setText(text);
}

QString DetectWindow::portStatus(int port) const {
    return port >= 1 && port <= int(ports_.size()) ? ports_[size_t(port - 1)]->text() : QString();
}

void DetectWindow::setStatus(const QString& text) {
    status_->setText(text);
}
QString DetectWindow::status() const {
    return status_->text();
}

void DetectWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closedByUser();
}

}  // namespace kv::kvdetect
