// The Setting tab's live controls and the port fields' rules: they act at once, before Apply,
// and never touch the settings store or the driver.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "panel/app/globals.h"
#include "panel/app/mainform.h"
#include "panel/app/vcl_controls.h"
#include "panel/settings/schema_values.h"
#include "platform/win32/win32.h"

namespace kv::panel {

namespace {
enum Jog { kJogUp = 1, kJogRight = 2, kJogDown = 3, kJogLeft = 4 };
}  // namespace

void TMainForm::TrackBar1Change() {
    win32::SetDoubleClickTime(win32::UINT(settings::clickTimeOfTrackBar(TrackBar1->value())));
}

void TMainForm::TrackBar2Change() {
    const auto area = static_cast<win32::UINT>(TrackBar2->value());
    win32::SystemParametersInfoA(win32::SPI_SETDOUBLECLKWIDTH, area, nullptr, win32::SPIF_UPDATEINIFILE);
    win32::SystemParametersInfoA(win32::SPI_SETDOUBLECLKHEIGHT, area, nullptr, win32::SPIF_UPDATEINIFILE);
}

void TMainForm::GIFImage1DblClick() {
    setGIFImage1Animate(!GIFImage1Animate());
}

void TMainForm::ComboBox1Change() {
    // A typed text has no item index: the lookup fails with "List index out of bounds".
    const QString irq = PortLists.Irqs[ItemIndex(ComboBox1)];
    const QString address = PortLists.Addresses[ItemIndex(ComboBox1)];
    IRQ->setText(irq);
    PORT->setText(address);
}

void TMainForm::cbUserDefineClick() {
    const bool userDefined = cbUserDefine->isChecked();
    ComboBox1->setEnabled(!userDefined);
    IRQ->setEnabled(userDefined);
    PORT->setEnabled(userDefined);
}

void TMainForm::cbSoundClick() {
    cbLongBeep->setEnabled(cbSound->isChecked());
}

void TMainForm::cbCursorOffsetClick() {
    const bool on = cbCursorOffset->isChecked();
    btnRight->setEnabled(on);
    btnLeft->setEnabled(on);
    btnDown->setEnabled(on);
    btnUp->setEnabled(on);
}

void TMainForm::btnUpMouseDown() {
    jogStep(kJogUp);
}
void TMainForm::btnRightMouseDown() {
    jogStep(kJogRight);
}
void TMainForm::btnDownMouseDown() {
    jogStep(kJogDown);
}
void TMainForm::btnLeftMouseDown() {
    jogStep(kJogLeft);
}

void TMainForm::btnUpMouseUp() {
    Timer1->stop();
    Timer1->setInterval(kJogFirstDelayMs);
}

void TMainForm::Timer1Timer() {
    jogStep(JogDirection);
    Timer1->setInterval(kJogRepeatMs);
}

// One pixel in the given direction, keeping the picture at least one pixel inside the panel
// (sizes as they are at run time). A step that cannot be made changes nothing.
void TMainForm::jogStep(int direction) {
    const QRect pic = movecur->geometry();
    const int panelWidth = Panel2->width();
    const int panelHeight = Panel2->height();
    int dx = 0;
    int dy = 0;
    switch (direction) {
        case kJogUp:
            if (!(pic.top() > 1)) return;
            dy = -1;
            break;
        case kJogRight:
            if (!(pic.left() + pic.width() < panelWidth - 1)) return;
            dx = 1;
            break;
        case kJogDown:
            if (!(pic.top() + pic.height() < panelHeight - 1)) return;
            dy = 1;
            break;
        case kJogLeft:
            if (!(pic.left() > 1)) return;
            dx = -1;
            break;
        default:
            return;
    }
    movecur->move(pic.left() + dx, pic.top() + dy);
    CursorOffsetX += dx;
    CursorOffsetY += dy;
    JogDirection = direction;
    if (!Timer1->isActive()) Timer1->start();
}

}  // namespace kv::panel
