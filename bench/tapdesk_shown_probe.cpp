// tapdesk as shipped (the same start-up), which reports its first painted window on standard
// output and ends there: "shown CLASS".
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>

#include "panel/app/run_panel.h"

namespace {

class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType()) {
            const QWidget* window = static_cast<QWidget*>(object)->window();
            std::printf("shown %s\n", window->metaObject()->className());
            std::fflush(stdout);
            _exit(0);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FirstPaint filter;
    app.installEventFilter(&filter);
    return kv::panel::runControlPanel(app);
}
