#pragma once
// The icon of our window programs (window and tray): a PNG compiled into the program, so that it
// shows on desktops without Qt's SVG reader and without our icon theme entry installed.
#include <QIcon>

namespace kv::winapp {

QIcon korvalenIcon();

}  // namespace kv::winapp
