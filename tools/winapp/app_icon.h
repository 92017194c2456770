#pragma once
// The icon of our window programs (window and tray): a PNG compiled into the program, so that it
// shows on desktops without Qt's SVG reader and without our icon theme entry installed.
#include <QIcon>
#include <QImage>

namespace kv::winapp {

QIcon korvalenIcon();
// The icon's picture at its own size (64x64), as korvalenIcon() draws it there.
QImage korvalenPicture();

}  // namespace kv::winapp
