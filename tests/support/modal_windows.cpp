/*
 * Drives modal windows from timers, because a modal window runs its own event loop and the call
 * that opens it may not return until it closes.
 */
#include "tests/support/modal_windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace kv::test {

ModalWindowCloser::ModalWindowCloser() {
    // Every 10 ms the active modal window, if there is one, is closed and counted.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            ++closed_;
            w->close();
        }
    });
    timer_.start(10);
}

bool withModalWindow(const std::function<void()>& open, const std::function<void(QWidget* modal)>& body,
                     std::chrono::milliseconds timeout) {
    bool done = false;
    QTimer poll;
    // The poll timer starts before open(), so it also fires inside the modal window's own loop;
    // body may run while open() is still blocked.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        poll.stop();
        body(modal);
        if (QWidget* left = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "modal window left open";
            left->hide();
        }
        done = true;
    });
    poll.start(20);
    open();
    // qWaitFor keeps processing events, which also covers a window that open() only schedules for
    // later.
    if (!QTest::qWaitFor([&] { return done; }, int(timeout.count()))) {
        ADD_FAILURE() << "no modal window showed";
        return false;
    }
    return true;
}

}  // namespace kv::test
