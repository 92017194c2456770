// kvdetect: finds a Korvalen controller on COM1..COM4 of the machine root and leaves its port and
// IRQ in kvmouse.cfg in the current folder, for the control panel's advanced detection.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "tools/cli/command_line.h"
#include "tools/kvdetect/detect_window.h"
#include "tools/kvdetect/detection_run.h"
#include "tools/kvdetect/result_file.h"

using namespace kv;

namespace {

const cli::Program kProgram{
    "kvdetect", "usage: kvdetect    probe COM1..COM4 and write kvmouse.cfg into the current folder\n"};

// Without a display the window is drawn off screen: detection works the same.
void chooseOffscreenWithoutDisplay() {
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!display && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = cli::helpOrVersion(kProgram, argc, argv)) return *status;
    if (argc > 1) return cli::usageError(kProgram);

    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    if (ec) return cli::failure(kProgram, "cannot find the current folder", ec.value());

    chooseOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProgram.name));
    QApplication::setApplicationVersion(QString::fromLatin1(cli::version()));

    kvdetect::DetectWindow window;
    kvdetect::DetectionRun run;
    QObject::connect(&run, &kvdetect::DetectionRun::portStatus, &window,
                     &kvdetect::DetectWindow::setPortStatus);
    int status = 1;
    QObject::connect(&run, &kvdetect::DetectionRun::done, &app, [&] {
        const auto& found = run.found();
        if (!found) {
            std::cout << "kvdetect: no controller answered\n";
            app.exit(1);
            return;
        }
        QString why;
        if (!kvdetect::writeResultFile(folder, *found, &why)) {
            status = cli::failure(
                kProgram, "cannot write " + (folder / kKvMouseCfgName).string() + ": " + why.toStdString());
            app.exit(status);
            return;
        }
        std::cout << "kvdetect: COM" << int(found->portNumber) << " IRQ " << int(found->irq) << " chip "
                  << found->chip << " at " << found->baud << " bit/s, firmware "
                  << (found->firmware.empty() ? "none" : found->firmware) << "\n";
        app.exit(0);
    });
    window.setStatus(QStringLiteral("Detecting ..."));
    window.show();
    // Started from the event loop, so that a run with no port to probe can end it.
    QMetaObject::invokeMethod(&run, &kvdetect::DetectionRun::start, Qt::QueuedConnection);
    return app.exec();
}
