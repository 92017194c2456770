#pragma once
// Where the control panel's windows appear: every top-level window it shows (the main window, its
// dialogs and message boxes) is centred on the screen by its whole frame, title bar and borders
// included, as the platform the panel was made for centres a window.
#include <QPoint>
#include <QSize>

class QApplication;
class QWidget;

namespace kv::panel {

// The top-left point that centres a window of this size on the primary screen:
// (screen - window) / 2, truncated toward zero; the screen's size is win32::GetSystemMetrics'.
QPoint centredOnScreen(QSize windowSize);

// Centres a top-level window on the primary screen by its frame. Until a window manager has
// framed it the frame is the client area, so it is centred by that now, and again once, by the
// whole frame, when the first move after framing tells its size. A window centred once is left
// alone by the application's watch below.
void centreOnScreen(QWidget* window);

// Centres every framed top-level window of the application as it is first shown (a message box,
// a dialog that did not place itself). Full-screen and frameless windows place themselves.
void centreEveryWindow(QApplication& app);

}  // namespace kv::panel
