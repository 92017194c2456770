// tapdesk: the Korvalen touch-screen control panel. It takes no command line.
#include "app/run_panel.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return kv::panel::runControlPanel(app);
}
