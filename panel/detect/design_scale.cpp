/*
 * Converts lengths laid out at 120 dpi into pixels at the widget's logical dpi. The layout scaler
 * and the font helper both go through designToScreen, so they share its rounding. centredOnScreen
 * works apart from the others, on the primary screen's geometry.
 */
#include "panel/detect/design_scale.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kv::detect {

int designToScreen(const QWidget* widget, int designPixels) {
    // A reported dpi of zero or less falls back to 96.
    const int dpi = widget->logicalDpiY() > 0 ? widget->logicalDpiY() : 96;
    // Adding 60 (half of 120) rounds to the nearest pixel: 242 design pixels at 96 dpi give (23232
    // + 60) / 120 = 194.
    return (designPixels * dpi + 60) / 120;  // rounded, as the form scaler does
}

QPoint centredOnScreen(QSize windowSize) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, a 640 by 480 area at the origin is assumed.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 640, 480);
    return {area.x() + (area.width() - windowSize.width()) / 2,
            area.y() + (area.height() - windowSize.height()) / 2};
}

}  // namespace kv::detect

namespace kv::detect {

void scaleDesignLayout(QWidget* window, QSize designClientSize) {
    for (QObject* child : window->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Only direct child widgets are moved. Grandchildren and child top-level windows keep
        // their geometry. Each call scales the current geometry again, so a second call compounds
        // the scale.
        if (!w || w->isWindow()) continue;
        const QRect g = w->geometry();
        w->setGeometry(designToScreen(window, g.x()), designToScreen(window, g.y()),
                       designToScreen(window, g.width()), designToScreen(window, g.height()));
    }
    window->setFixedSize(designToScreen(window, designClientSize.width()),
                         designToScreen(window, designClientSize.height()));
}

}  // namespace kv::detect

namespace kv::detect {

QFont designFont(const QWidget* widget, int designPixelHeight) {
    QFont font = widget->font();
    // The families are tried in this order.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed")});
    font.setPixelSize(designToScreen(widget, designPixelHeight));
    return font;
}

}  // namespace kv::detect
