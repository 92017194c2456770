#pragma once
// Every window of the control panel is laid out for 120 pixels per inch and scaled to the
// screen's logical dpi when it is created: at 96 dpi a 552x420 design becomes 442x336.
#include <QFont>
#include <QSize>

class QWidget;

namespace kv::panel {

inline constexpr int kDesignDpi = 120;

// Before the QApplication exists: the windows scale themselves by the screen's dpi, so Qt is
// asked for whole device-pixel ratios only (a 120 or 144 dpi screen then reports its dpi at a
// ratio of 1, instead of 96 dpi at 1.25 or 1.5, which blurs lines and clips the last pixel row).
void useWholePixelScaling();

// A length of the 120-dpi design in pixels of the widget's screen, rounded.
int designToScreen(const QWidget* widget, int designPixels);
QSize designToScreen(const QWidget* widget, QSize designSize);

// The forms' "MS Sans Serif" at a pixel height of the design, with narrow stand-ins where it is missing.
QFont designFont(const QWidget* widget, int designPixelHeight);
// Another family at a pixel height of the design.
QFont designFont(const QWidget* widget, const QString& family, int designPixelHeight);

// Scales a window laid out at 120 dpi to the screen: the geometry of every child at any depth
// (group boxes, panels and tab pages included; what Qt's own containers place themselves is
// left to them), the pictures of labels, the icons of buttons, and the window's client size,
// which becomes fixed.
void scaleDesignLayout(QWidget* window, QSize designClientSize);

}  // namespace kv::panel
