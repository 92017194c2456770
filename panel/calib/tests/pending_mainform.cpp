// The main window's own members, linked only while the main window is not built here.
#include "app/mainform.h"

#include "platform/winmsg/window_messages.h"

namespace Ui {
class TMainForm {};
}
namespace kv::panel {
class DoubleClickRecognizer {};
}

namespace kv::panel {
TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {}
TMainForm::~TMainForm() = default;
void TMainForm::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }
bool TMainForm::eventFilter(QObject* watched, QEvent* event) { return QWidget::eventFilter(watched, event); }
}  // namespace kv::panel
