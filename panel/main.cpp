// tapdesk: the Korvalen touch-screen control panel. It takes no command line.
#include <QApplication>

#include "panel/app/design_scale.h"
#include "panel/app/run_panel.h"

// Fontconfig keeps caches for the life of the process; leak checking (sanitizer builds) skips them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

int main(int argc, char** argv) {
    kv::panel::useWholePixelScaling();
    QApplication app(argc, argv);
    return kv::panel::runControlPanel(app);
}
