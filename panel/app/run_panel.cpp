#include "panel/app/run_panel.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOptionButton>
#include <memory>

#include "panel/app/application.h"
#include "panel/app/mainform.h"
#include "panel/app/pictures.h"
#include "panel/app/window_place.h"
#include "platform/registry/registry_store.h"
#include "platform/win32/win32.h"

namespace kv::panel {

namespace {

class PanelStyle : public QProxyStyle {
public:
    explicit PanelStyle(QStyle* base) : QProxyStyle(base) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ButtonDefaultIndicator) return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    // With no margin kept for it, a style would paint the button over its default frame: the
    // default button is drawn here, whatever the base style, as a black line around its bevel.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element != CE_PushButtonBevel || !button ||
            !button->features.testFlag(QStyleOptionButton::DefaultButton)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionButton inner = *button;
        inner.features &= ~QStyleOptionButton::DefaultButton;
        inner.rect = button->rect.adjusted(1, 1, -1, -1);
        QProxyStyle::drawControl(element, &inner, painter, widget);
        painter->save();
        painter->setPen(button->palette.color(QPalette::WindowText));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(button->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
};

// The system settings that the Win32 stand-ins keep reach this program's GUI through these hooks.
void applySystemSettings() {
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(int(win32::GetDoubleClickTime()));
    static bool cursorHidden = false;
    const bool hide = win32::arrowCursorIsBlank();
    if (hide != cursorHidden) {
        if (hide)
            QGuiApplication::setOverrideCursor(Qt::BlankCursor);
        else
            QGuiApplication::restoreOverrideCursor();
        cursorHidden = hide;
    }
}

}  // namespace

void installSystemHooks() {
    win32::setScreenSizeSource([](int& width, int& height) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            width = screen->geometry().width();
            height = screen->geometry().height();
        }
    });
    win32::setBeepSink([](win32::UINT) { QApplication::beep(); });
    applySystemSettings();
    win32::setSystemSettingsListener(applySystemSettings);
}

void removeSystemHooks() {
    win32::setSystemSettingsListener({});
    win32::setBeepSink({});
    win32::setScreenSizeSource({});
}

void usePanelLook(QApplication& app) {
    // The classic look of the platform the panel was made for, with its buttons as large as they
    // are placed: Qt's style keeps a margin around every button that may become the default one
    // (in a dialog: all of them), which would draw a 20x20 button 18x18. The default button's
    // black frame is drawn inside the button, as the platform does.
    if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows")))
        app.setStyle(new PanelStyle(classic));
    app.setFont(QFont(QStringLiteral("Arial"), 9));
    centreEveryWindow(app);
}

int runControlPanel(QApplication& app) {
    app.setApplicationName(QStringLiteral("tapdesk"));
    app.setWindowIcon(QIcon(picture(":/pictures/korvalen-tapdesk.png")));
    usePanelLook(app);

    std::unique_ptr<TMainForm> mainForm;
    {
        // Start-up reads the registry from many places: one connection serves them all.
        const registry::RegistryStore::SharedConnection startupConnection;
        installSystemHooks();
        try {
            mainForm = std::make_unique<TMainForm>();
            if (!Terminated()) mainForm->createCalibForm();
        } catch (const std::exception& e) {
            ShowException(e);  // start-up failed: the error box, then the program ends normally
            removeSystemHooks();
            return 0;
        }
    }
    int status = TerminatedStatus();
    if (!Terminated()) {
        mainForm->show();
        status = app.exec();
    }
    removeSystemHooks();
    return status;
}

}  // namespace kv::panel
