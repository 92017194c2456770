/*
 * Converts lengths, fonts and whole window layouts from the 120-dpi design to the screen's logical
 * dpi. Every conversion goes through the integer rounding of designToDpi. scaleDesignLayout reads
 * the dpi once, then scaleChildren walks the child widgets recursively, rescaling geometry in
 * place and then label pictures and button icons. Because it scales the current geometry, each
 * window must be scaled only once.
 */
#include "panel/app/design_scale.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QTabWidget>
#include <QWidget>
#include <cstdlib>

namespace kv::panel {

void useWholePixelScaling() {
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::RoundPreferFloor);
}

namespace {

// A non-positive logical dpi falls back to 96.
int screenDpi(const QWidget* widget) {
    return widget->logicalDpiY() > 0 ? widget->logicalDpiY() : 96;
}

// Worked example at 96 dpi: 552 gives (52992 + 60) / 120 = 442, and 420 gives (40320 + 60) / 120 =
// 336. The magnitude is rounded and the sign put back, so -5 becomes -4, mirroring 5.
int designToDpi(int dpi, int designPixels) {
    // Rounded to the nearest pixel, as the form scaler of the platform does (MulDiv).
    const int scaled = (std::abs(designPixels) * dpi + kDesignDpi / 2) / kDesignDpi;
    return designPixels < 0 ? -scaled : scaled;
}

QSize designToDpi(int dpi, QSize designSize) {
    return {designToDpi(dpi, designSize.width()), designToDpi(dpi, designSize.height())};
}

}  // namespace

int designToScreen(const QWidget* widget, int designPixels) {
    return designToDpi(screenDpi(widget), designPixels);
}

QSize designToScreen(const QWidget* widget, QSize designSize) {
    return {designToScreen(widget, designSize.width()), designToScreen(widget, designSize.height())};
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

// The position is scaled as well as the size, so gaps between children keep their design
// proportions.
QRect scaledRect(int dpi, QRect design) {
    return {designToDpi(dpi, design.x()), designToDpi(dpi, design.y()), designToDpi(dpi, design.width()),
            designToDpi(dpi, design.height())};
}

// Widgets whose children are placed by the design rather than by the widget itself.
bool holdsDesignedChildren(const QWidget* w) {
    // The metaObject is compared exactly, so only plain QFrame and QWidget panels qualify;
    // subclasses such as QLabel are not descended into. Any group box qualifies.
    const QMetaObject* meta = w->metaObject();
    return qobject_cast<const QGroupBox*>(w) || meta == &QFrame::staticMetaObject ||
           meta == &QWidget::staticMetaObject;
}

void scaleContent(int dpi, QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // The picture is rescaled from its current size, keeping its aspect ratio.
        const QPixmap picture = label->pixmap();
        if (!picture.isNull())
            label->setPixmap(picture.scaled(designToDpi(dpi, picture.size()), Qt::KeepAspectRatio,
                                            Qt::SmoothTransformation));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        // The icon size is changed only when an icon is set.
        if (!button->icon().isNull()) button->setIconSize(designToDpi(dpi, button->iconSize()));
    }
}

// The whole window is on one screen: its resolution is asked once, not for each number.
void scaleChildren(int dpi, QWidget* container) {
    // children() also holds non-widget objects, which the cast turns into null and skips.
    for (QObject* child : container->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Child top-level windows are skipped; they keep their own geometry.
        if (!w || w->isWindow()) continue;
        w->setGeometry(scaledRect(dpi, w->geometry()));
        scaleContent(dpi, w);
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            // The pages are placed by the tab control; what is on them by the design.
            for (int i = 0; i < tabs->count(); ++i) scaleChildren(dpi, tabs->widget(i));
        } else if (holdsDesignedChildren(w)) {
            scaleChildren(dpi, w);
        }
    }
}

}  // namespace

void scaleDesignLayout(QWidget* window, QSize designClientSize) {
    const int dpi = screenDpi(window);
    scaleChildren(dpi, window);
    // The client size is derived from the design size passed in, not from the current size, and is
    // then fixed.
    window->setFixedSize(designToDpi(dpi, designClientSize));
}

}  // namespace kv::panel
