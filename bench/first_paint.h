#pragma once
// Reports the first painted window on standard output ("shown CLASS") and ends the program
// there: the start-up probes' finish line.
#include <unistd.h>

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <cstdio>

namespace kv::bench {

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

}  // namespace kv::bench
