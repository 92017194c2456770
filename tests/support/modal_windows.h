#pragma once
// Modal windows in a Qt test: a closer for the windows a test expects not to see, and a way to
// act inside a modal window's own loop without the test hanging when it fails.
#include <QTimer>
#include <chrono>
#include <functional>

class QWidget;

namespace kv::test {

// Closes every modal window that opens while it runs and counts them: the error windows a test
// expects not to see (the error box, the initial-error window).
class ModalWindowCloser {
public:
    ModalWindowCloser();
    ModalWindowCloser(const ModalWindowCloser&) = delete;
    ModalWindowCloser& operator=(const ModalWindowCloser&) = delete;

    void stop() { timer_.stop(); }
    int closed() const { return closed_; }

private:
    QTimer timer_;
    int closed_ = 0;
};

// Calls open(), which shows a modal window (in its own loop, or later from the event loop), and
// runs body on that window once it is visible. A modal window the body leaves open is a failure
// and is closed, so that a failure cannot hang the test. False (a failure) when no modal window
// showed within timeout.
bool withModalWindow(const std::function<void()>& open, const std::function<void(QWidget* modal)>& body,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace kv::test
