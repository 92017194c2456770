#include "panel/app/window_place.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/win32/win32.h"

namespace kv::panel {

namespace {

// Set on a window once it has been centred: later shows keep the place the user gave it.
constexpr const char* kCentredMark = "kvCentred";

// A window manager reparents a window into its frame when it maps it, and Qt learns the frame's
// margins then. For a few seconds after the show, each move, exposure or look that finds the frame
// at a new size centres the window again by its whole frame; a move that keeps the size is the
// user's or the program's own. (Placed where it asked, the client does not move at all, so the exposure of
// its native window is watched too.)
class FrameCentring : public QObject {
public:
    explicit FrameCentring(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
        watchNativeWindow();
        // Qt may learn the frame only after the events below: once shown, it is asked again for a while.
        look_.setInterval(kLookMs);
        connect(&look_, &QTimer::timeout, this, [this] {
            if (++looks_ > kLooks) {
                finish();
                return;
            }
            centreWhenFramed();
        });
        if (window->isVisible()) look_.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == window_ && type == QEvent::Show) {
            watchNativeWindow();
            looks_ = 0;
            look_.start();
        }
        if (type == QEvent::Move || type == QEvent::Expose) centreWhenFramed();
        return false;
    }

private:
    static constexpr int kLookMs = 25;
    static constexpr int kLooks = 400;  // 10 s: a busy machine may frame it late
    static constexpr int kCorrections = 20;

    // Centred again whenever the frame's size changes (a message box takes its size as it is
    // shown). A move that keeps the size once the window has stood centred is the user's, and is
    // left alone.
    void centreWhenFramed() {
        // The native window's own frame, as the window system last reported it: the widget's copy
        // of the frame's margins can lag behind the window manager's reparenting.
        QWindow* native = window_->windowHandle();
        if (!window_->isVisible() || !native || native->frameMargins().isNull()) return;
        const QRect frame = native->frameGeometry();
        const QPoint centred = centredOnScreen(frame.size());
        if (frame.size() == centredFor_) {
            if (frame.topLeft() == centred) settled_ = true;
            // A move made before the frame was known lands short by it: put right until it
            // stands centred, within a bound in case the window manager keeps it elsewhere.
            if (settled_ || corrections_ >= kCorrections) return;
            ++corrections_;
        } else {
            settled_ = false;
        }
        centredFor_ = frame.size();
        native->setFramePosition(centred);
    }

    void finish() {
        look_.stop();
        window_->removeEventFilter(this);
        if (native_) native_->removeEventFilter(this);
        deleteLater();
    }

    void watchNativeWindow() {
        if (native_) return;
        native_ = window_->windowHandle();
        if (native_) native_->installEventFilter(this);
    }

    QWidget* window_;
    QPointer<QWindow> native_;
    QTimer look_;
    int looks_ = 0;
    QSize centredFor_;
    bool settled_ = false;
    int corrections_ = 0;
};

// Shown top-level windows that a window manager frames and that have not been placed yet. A
// dialog's own placement (over its parent) comes before its show event and is overridden here.
class ShowCentring : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow() || w->property(kCentredMark).toBool()) return false;
        const Qt::WindowType type = w->windowType();
        if (type != Qt::Window && type != Qt::Dialog) return false;
        if (w->windowFlags().testFlag(Qt::FramelessWindowHint) || w->isFullScreen()) return false;
        centreOnScreen(w);
        return false;
    }
};

}  // namespace

QPoint centredOnScreen(QSize windowSize) {
    // The screen's size as the program's system calls report it (the primary screen's, or a test's
    // own), at the primary screen's place on the desktop.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    return {origin.x() + (win32::GetSystemMetrics(win32::SM_CXSCREEN) - windowSize.width()) / 2,
            origin.y() + (win32::GetSystemMetrics(win32::SM_CYSCREEN) - windowSize.height()) / 2};
}

void centreOnScreen(QWidget* window) {
    window->setProperty(kCentredMark, true);
    window->move(centredOnScreen(window->frameGeometry().size()));
    new FrameCentring(window);  // owned by the window
}

void centreEveryWindow(QApplication& app) {
    static ShowCentring* watch = nullptr;
    if (watch) return;
    watch = new ShowCentring(&app);
    app.installEventFilter(watch);
}

}  // namespace kv::panel
