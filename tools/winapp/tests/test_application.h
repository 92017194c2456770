#pragma once
// The one QApplication of a window test program, offscreen unless the runner chose a platform.
// It lives for the whole program: Qt's input devices must not be destroyed after main() returns.
#include <QApplication>
#include <cstdlib>

namespace kv::winapp::test {

inline void ensureApplication() {
    if (QApplication::instance()) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "window_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

}  // namespace kv::winapp::test
