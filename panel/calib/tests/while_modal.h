#pragma once
// Runs a test's steps inside the modal loop that the caller is about to open: body runs from that
// loop, and a watchdog then hides a modal window the body failed to end, so that a failure cannot
// hang the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace kv::test {

inline void whileModal(std::function<void()> body) {
    QTimer::singleShot(0, [body] {
        body();
        QTimer::singleShot(20000, [] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "modal window left open";
                w->hide();
            }
        });
    });
}

}  // namespace kv::test
