// tapdesk: the Korvalen touch-screen control panel. It takes no command line.
#include <QApplication>

#include "panel/app/design_scale.h"
#include "panel/app/run_panel.h"
#include "tools/cli/command_line.h"
#include "tools/winapp/display_check.h"

// Fontconfig keeps caches for the life of the process; leak checking (sanitizer builds) skips them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {
const kv::cli::Program kProgram{"tapdesk", ""};
}

int main(int argc, char** argv) {
    // No display: one line and status 1, not Qt's abort.
    if (auto status = kv::winapp::checkDisplay(kProgram)) return *status;
    kv::panel::useWholePixelScaling();
    QApplication app(argc, argv);
    return kv::panel::runControlPanel(app);
}
