// The application services the calibration code uses, linked only while the real ones are not built.
#include <QMessageBox>

#include "app/application.h"

namespace kv::panel {

namespace {
MessageResponder responder;
}

QString applicationTitle() { return QString::fromLatin1(kApplicationTitle); }

void setMessageResponder(MessageResponder r) { responder = std::move(r); }

int MessageBox(const QString& text, const QString& caption, MsgButtons buttons, MsgIcon icon) {
    if (responder) return responder({caption, text, buttons, icon});
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
    return IDOK;
}

void ShowMessage(const QString& text) { MessageBox(text, applicationTitle()); }

}  // namespace kv::panel
