#pragma once
// The detection windows are laid out for 120 pixels per inch and scaled to the screen's.
#include <QFont>
#include <QPoint>
#include <QSize>

class QWidget;

namespace kv::detect {

// A length of the 120-dpi design in pixels of the widget's screen.
int designToScreen(const QWidget* widget, int designPixels);
// The top-left point that centres a window of this size on the primary screen:
// (screen - window) / 2, truncated toward zero.
QPoint centredOnScreen(QSize windowSize);

}  // namespace kv::detect

namespace kv::detect {

// The forms' "MS Sans Serif" at a pixel height of the design, with narrow stand-ins where it is missing.
QFont designFont(const QWidget* widget, int designPixelHeight);

// Scales the geometry of the window's direct children (laid out at 120 dpi) and the window's
// client size to the screen.
void scaleDesignLayout(QWidget* window, QSize designClientSize);

}  // namespace kv::detect
