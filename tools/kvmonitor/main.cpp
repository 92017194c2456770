// kvmonitor: the touch screen's tray icon. Shows whether the driver runs and the controller was
// found, clicks on each touch when the touch sound is on, opens the control panel.
#include <QApplication>
#include <cstring>
#include <stdexcept>

#include "tools/cli/command_line.h"
#include "tools/kvmonitor/monitor.h"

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
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kvmonitor"));
    // The tray icon has no window: closing the status window must not end the monitor.
    app.setQuitOnLastWindowClosed(false);
    std::unique_ptr<kv::monitor::Monitor> monitor;
    try {
        monitor = std::make_unique<kv::monitor::Monitor>(!window);
    } catch (const std::exception& e) {
        return kv::cli::failure(kProgram, std::string("cannot register its window: ") + e.what());
    }
    QObject::connect(monitor.get(), &kv::monitor::Monitor::quitRequested, &app, [] { QApplication::quit(); });
    if (window) monitor->statusWindow().show();
    return app.exec();
}
