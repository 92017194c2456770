#include "app/run_panel.h"

#include "app/application.h"
#include "app/mainform.h"
#include "platform/win32/win32.h"

#include <QApplication>
#include <QStyleHints>
#include <memory>

namespace kv::panel {

int runControlPanel(QApplication& app) {
    app.setApplicationName(QStringLiteral("tapdesk"));
    app.setFont(QFont(QStringLiteral("Arial"), 9));
    // The system's double-click time applies to the whole program as soon as it changes.
    auto applySystemSettings = [] {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(int(win32::GetDoubleClickTime()));
    };
    applySystemSettings();
    win32::setSystemSettingsListener(applySystemSettings);

    std::unique_ptr<TMainForm> mainForm;
    try {
        mainForm = std::make_unique<TMainForm>();
        if (!Terminated()) mainForm->createCalibForm();
    } catch (const std::exception& e) {
        ShowException(e);  // start-up failed: the error box, then the program ends normally
        win32::setSystemSettingsListener({});
        return 0;
    }
    int status = 0;
    if (!Terminated()) {
        mainForm->show();
        status = app.exec();
    }
    win32::setSystemSettingsListener({});
    return status;
}

}  // namespace kv::panel
