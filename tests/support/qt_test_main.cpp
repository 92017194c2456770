// GoogleTest main for tests that need a QApplication (windows, timers, serial notifiers): one for
// the whole program, on the offscreen platform with one 800x600 screen at 96 dpi (the layouts'
// example screen), never a display, also when ctest lists the tests at build time. A test run
// with another platform (xcb on a display of its own) keeps it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

int main(int argc, char** argv) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + KV_TEST_SCREEN_CONFIG);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
