// tapdesk as shipped (the same start-up), which reports its first painted window on standard
// output and ends there: "shown CLASS".
#include <QApplication>

#include "bench/first_paint.h"
#include "panel/app/run_panel.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kv::bench::FirstPaint filter;
    app.installEventFilter(&filter);
    return kv::panel::runControlPanel(app);
}
