// kvdetect: finds a Korvalen controller on COM1..COM4 of the machine root and leaves its port and
// IRQ in kvmouse.cfg in the current folder, for the control panel's advanced detection.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "common/unique_fd.h"
#include "platform/machine/machine_root.h"
#include "tools/cli/command_line.h"
#include "tools/kvdetect/detect_window.h"
#include "tools/kvdetect/detection_run.h"
#include "tools/kvdetect/result_file.h"
#include "tools/winapp/app_icon.h"
#include "tools/winapp/display_check.h"

using namespace kv;

namespace {

const cli::Program kProgram{
    "kvdetect", "usage: kvdetect    probe COM1..COM4 and write kvmouse.cfg into the current folder\n"};

// Without a display named the window is drawn off screen: detection works the same. A display
// named that cannot be opened is one line and status 1 (not Qt's abort).
std::optional<int> chooseDisplay() {
    if (winapp::displayNamed()) return winapp::checkDisplay(kProgram);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return std::nullopt;
}

// SIGTERM, SIGINT and SIGHUP end a run only after the port is given back: they are taken from a
// signalfd in the event loop. Blocked before any thread starts, so that every thread keeps them
// blocked.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    return set;
}

// Ends the process by the signal that stopped it, as its sender expects.
[[noreturn]] void endBySignal(int sig) {
    const sigset_t set = stopSignals();
    ::signal(sig, SIG_DFL);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = cli::helpOrVersion(kProgram, argc, argv)) return *status;
    if (argc > 1) return cli::usageError(kProgram);

    if (auto status = chooseDisplay()) return *status;

    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    if (ec) return cli::failure(kProgram, "cannot find the current folder", ec.value());

    // The same root checks as every other program: the ports and settings it reads decide what
    // is written.
    try {
        machine::existingRoot();
    } catch (const machine::RootError& e) {
        return cli::failure(kProgram, e.what());
    }

    const sigset_t stops = stopSignals();
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    const UniqueFd sigFd(::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!sigFd) return cli::failure(kProgram, "signalfd", errno);

    int stoppedBy = 0;
    int status = 1;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromLatin1(kProgram.name));
        QApplication::setApplicationVersion(QString::fromLatin1(cli::version()));
        QApplication::setWindowIcon(winapp::korvalenIcon());
        // Closing the window mid-run is no success: the end is decided below.
        QApplication::setQuitOnLastWindowClosed(false);

        kvdetect::DetectWindow window;
        kvdetect::DetectionRun run;
        bool over = false;
        auto end = [&](int code) {
            if (over) return;
            over = true;
            app.exit(code);
        };
        QObject::connect(&run, &kvdetect::DetectionRun::portStatus, &window,
                         &kvdetect::DetectWindow::setPortStatus);
        // Directly: a problem is said before the run goes on, in the order it came.
        QObject::connect(
            &run, &kvdetect::DetectionRun::notGivenBack, &app,
            [](int port, const QString& problem) {
                std::fprintf(stderr, "kvdetect: COM%d: %s\n", port, problem.toStdString().c_str());
            },
            Qt::DirectConnection);
        QObject::connect(&run, &kvdetect::DetectionRun::done, &app, [&] {
            const auto& found = run.found();
            if (!found) {
                std::cout << "kvdetect: no controller answered\n";
                end(1);
                return;
            }
            if (const auto written = kvdetect::writeResultFile(folder, *found); !written) {
                end(cli::failure(
                    kProgram, "cannot write " + (folder / kKvMouseCfgName).string() + ": " + written.why()));
                return;
            }
            std::cout << "kvdetect: COM" << int(found->portNumber) << " IRQ " << int(found->irq) << " chip "
                      << found->chip << " at " << found->baud << " bit/s, firmware "
                      << (found->firmware.empty() ? "none" : found->firmware) << "\n";
            end(0);
        });
        QObject::connect(&window, &kvdetect::DetectWindow::closedByUser, &app, [&] {
            if (over) return;
            run.stop();
            end(cli::failure(kProgram, "stopped: the window was closed before a controller answered"));
        });
        QSocketNotifier sigNotifier(sigFd.get(), QSocketNotifier::Read);
        QObject::connect(&sigNotifier, &QSocketNotifier::activated, &app, [&] {
            signalfd_siginfo info{};
            while (::read(sigFd.get(), &info, sizeof info) == sizeof info) {
                if (stoppedBy) continue;
                stoppedBy = int(info.ssi_signo);
                run.stop();
                over = false;  // a signal ends the program even after a result
                end(1);
            }
        });
        window.setStatus(QStringLiteral("Detecting ..."));
        window.show();
        // Started from the event loop, so that a run with no port to probe can end it.
        QMetaObject::invokeMethod(&run, &kvdetect::DetectionRun::start, Qt::QueuedConnection);
        status = app.exec();
    }
    if (stoppedBy) endBySignal(stoppedBy);
    return status;
}
