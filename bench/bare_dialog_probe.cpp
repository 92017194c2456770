// The baseline of tapdesk's start-up: a bare Qt dialog of the main window's shape (five tabs,
// OK and Cancel, the same size), reading nothing and drawing nothing of its own. Reports its
// first painted window as tapdesk_shown_probe does.
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTabWidget>

#include "bench/first_paint.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kv::bench::FirstPaint filter;
    app.installEventFilter(&filter);
    QDialog dialog;
    dialog.resize(442, 336);
    auto* tabs = new QTabWidget(&dialog);
    tabs->setGeometry(8, 8, 426, 280);
    for (const char* name : {"Configure", "Calibrate", "Setting", "Draw", "About"})
        tabs->addTab(new QWidget, QString::fromLatin1(name));
    (new QPushButton(QStringLiteral("OK"), &dialog))->setGeometry(272, 300, 75, 25);
    (new QPushButton(QStringLiteral("Cancel"), &dialog))->setGeometry(356, 300, 75, 25);
    dialog.show();
    return app.exec();
}
