// sidekey: the right-click button. Its one button makes the next touch a right click; the control
// panel starts it (Right Click Button, OK) and ends it with a window message.
#include <QApplication>
#include <stdexcept>

#include "platform/machine/machine_root.h"
#include "tools/cli/command_line.h"
#include "tools/sidekey/sidekey_window.h"
#include "tools/winapp/app_icon.h"
#include "tools/winapp/program_start.h"
#include "tools/winapp/single_instance.h"

// Fontconfig and D-Bus (reached by Qt's X11 back end) keep caches for the life of the process;
// leak checking (sanitizer builds) skips them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus-1\n";
}

namespace {
const kv::cli::Program kProgram{"sidekey", "usage: sidekey\n"};
}

int main(int argc, char** argv) {
    if (auto status = kv::cli::helpOrVersion(kProgram, argc, argv)) return *status;
    // SideKey.exe is started with only its own path; anything more is not for us.
    if (argc > 1) return kv::cli::usageError(kProgram);
    if (auto status = kv::winapp::checkProgramStart(kProgram)) return *status;
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("sidekey"));
    app.setWindowIcon(kv::winapp::korvalenIcon());
    // One copy per display: a second start leaves the running one its window and its driver
    // registration.
    int status = 0;
    const std::unique_ptr<kv::winapp::SingleInstance> instance = kv::winapp::startFirstCopy(kProgram, status);
    if (!instance) return status;
    std::unique_ptr<kv::sidekey::SideKeyWindow> window;
    try {
        window = std::make_unique<kv::sidekey::SideKeyWindow>(instance.get());
    } catch (const std::exception& e) {
        return kv::cli::failure(kProgram, std::string("cannot register its window: ") + e.what());
    }
    QObject::connect(window.get(), &kv::sidekey::SideKeyWindow::stopRequested, &app,
                     [] { QApplication::quit(); });
    // A tool window does not count as the last window: its closing ends the program here.
    QObject::connect(window.get(), &kv::sidekey::SideKeyWindow::closed, &app, [] { QApplication::quit(); });
    window->show();
    return app.exec();
}
