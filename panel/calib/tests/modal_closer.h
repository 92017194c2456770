#pragma once
// Closes every modal window that opens while it runs and counts them: the error windows a test
// expects not to see (the error box, the initial-error window).
#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace kv::test {

class ModalWindowCloser {
public:
    ModalWindowCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                ++closed_;
                w->close();
            }
        });
        timer_.start(10);
    }
    ModalWindowCloser(const ModalWindowCloser&) = delete;
    ModalWindowCloser& operator=(const ModalWindowCloser&) = delete;

    void stop() { timer_.stop(); }
    int closed() const { return closed_; }

private:
    QTimer timer_;
    int closed_ = 0;
};

}  // namespace kv::test
