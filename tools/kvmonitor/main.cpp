// kvmonitor: the touch screen's tray icon. Shows whether the driver runs and the controller was
// found, clicks on each touch when the touch sound is on, opens the control panel.
#include <QApplication>
#include <cstring>
#include <stdexcept>

#include "tools/cli/command_line.h"
#include "tools/kvmonitor/monitor.h"
#include "tools/winapp/app_icon.h"
#include "tools/winapp/program_start.h"
#include "tools/winapp/single_instance.h"

// Fontconfig and D-Bus (reached by Qt's X11 back end) keep caches for the life of the process;
// leak checking (sanitizer builds) skips them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus-1\n";
}

namespace {
const kv::cli::Program kProgram{"kvmonitor",
                                "usage: kvmonitor [--window]\n"
                                "  --window  show the status window instead of a tray icon\n"};
}

int main(int argc, char** argv) {
    if (auto status = kv::cli::helpOrVersion(kProgram, argc, argv)) return *status;
    bool window = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0)
            window = true;
        else
            return kv::cli::usageError(kProgram);
    }
    if (auto status = kv::winapp::checkProgramStart(kProgram)) return *status;
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kvmonitor"));
    app.setWindowIcon(kv::winapp::korvalenIcon());
    // With a tray icon, closing the status window only hides it; with --window it ends the monitor.
    app.setQuitOnLastWindowClosed(false);
    // One copy per display: a second start leaves the running one its icon and its driver
    // registration.
    int status = 0;
    const std::unique_ptr<kv::winapp::SingleInstance> instance = kv::winapp::startFirstCopy(kProgram, status);
    if (!instance) return status;
    std::unique_ptr<kv::monitor::Monitor> monitor;
    try {
        monitor = std::make_unique<kv::monitor::Monitor>(!window, instance.get());
    } catch (const std::exception& e) {
        return kv::cli::failure(kProgram, std::string("cannot register its window: ") + e.what());
    }
    QObject::connect(monitor.get(), &kv::monitor::Monitor::quitRequested, &app, [] { QApplication::quit(); });
    if (window) {
        QObject::connect(&monitor->statusWindow(), &kv::monitor::StatusWindow::closed, &app,
                         [] { QApplication::quit(); });
        monitor->statusWindow().show();
    }
    return app.exec();
}
