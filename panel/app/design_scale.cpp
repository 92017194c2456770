#include "panel/app/design_scale.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QWidget>
#include <cstdlib>

#include "platform/win32/win32.h"

namespace kv::panel {

void useWholePixelScaling() {
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::RoundPreferFloor);
}

int designToScreen(const QWidget* widget, int designPixels) {
    const int dpi = widget->logicalDpiY() > 0 ? widget->logicalDpiY() : 96;
    // Rounded to the nearest pixel, as the form scaler of the platform does (MulDiv).
    const int scaled = (std::abs(designPixels) * dpi + kDesignDpi / 2) / kDesignDpi;
    return designPixels < 0 ? -scaled : scaled;
}

QSize designToScreen(const QWidget* widget, QSize designSize) {
    return {designToScreen(widget, designSize.width()), designToScreen(widget, designSize.height())};
}

QPoint centredOnScreen(QSize windowSize) {
    // The screen's size as the program's system calls report it (the primary screen's, or a test's
    // own), at the primary screen's place on the desktop.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    return {origin.x() + (win32::GetSystemMetrics(win32::SM_CXSCREEN) - windowSize.width()) / 2,
            origin.y() + (win32::GetSystemMetrics(win32::SM_CYSCREEN) - windowSize.height()) / 2};
}

namespace {

// A window manager reparents a window into its frame when it maps it; Qt learns the frame's
// margins then and reports the client's new place as a move. That first move centres the window
// again by its whole frame, once: a later move is the user's or the program's own.
class FrameCentring : public QObject {
public:
    explicit FrameCentring(QWidget* window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Move && window->isVisible() &&
            window->frameGeometry().size() != window->size()) {
            window->removeEventFilter(this);
            window->move(centredOnScreen(window->frameGeometry().size()));
            deleteLater();
        }
        return false;
    }
};

}  // namespace

void centreOnScreen(QWidget* window) {
    window->move(centredOnScreen(window->frameGeometry().size()));
    new FrameCentring(window);  // owned by the window
}

QFont designFont(const QWidget* widget, int designPixelHeight) {
    QFont font = widget->font();
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed")});
    font.setPixelSize(designToScreen(widget, designPixelHeight));
    return font;
}

QFont designFont(const QWidget* widget, const QString& family, int designPixelHeight) {
    QFont font = widget->font();
    font.setFamilies({family});
    font.setPixelSize(designToScreen(widget, designPixelHeight));
    return font;
}

namespace {

QRect scaledRect(const QWidget* reference, QRect design) {
    return {designToScreen(reference, design.x()), designToScreen(reference, design.y()),
            designToScreen(reference, design.width()), designToScreen(reference, design.height())};
}

// Widgets whose children are placed by the design rather than by the widget itself.
bool holdsDesignedChildren(const QWidget* w) {
    const QMetaObject* meta = w->metaObject();
    return qobject_cast<const QGroupBox*>(w) || meta == &QFrame::staticMetaObject ||
           meta == &QWidget::staticMetaObject;
}

void scaleContent(const QWidget* reference, QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const QPixmap picture = label->pixmap();
        if (!picture.isNull())
            label->setPixmap(picture.scaled(designToScreen(reference, picture.size()), Qt::KeepAspectRatio,
                                            Qt::SmoothTransformation));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (!button->icon().isNull()) button->setIconSize(designToScreen(reference, button->iconSize()));
    }
}

void scaleChildren(const QWidget* reference, QWidget* container) {
    for (QObject* child : container->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || w->isWindow()) continue;
        w->setGeometry(scaledRect(reference, w->geometry()));
        scaleContent(reference, w);
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            // The pages are placed by the tab control; what is on them by the design.
            for (int i = 0; i < tabs->count(); ++i) scaleChildren(reference, tabs->widget(i));
        } else if (holdsDesignedChildren(w)) {
            scaleChildren(reference, w);
        }
    }
}

}  // namespace

void scaleDesignLayout(QWidget* window, QSize designClientSize) {
    scaleChildren(window, window);
    window->setFixedSize(designToScreen(window, designClientSize));
}

}  // namespace kv::panel
