// Apply (OK, Enter, message 1135): validate the port fields, store every setting, ask for a
// restart when the port changed, start or stop SideKey, push the sound and cursor-offset options
// to the driver, hide or restore the arrow cursor, tell the monitor, and end the program.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <array>
#include <string>

#include "common/control_codes.h"
#include "common/messages.h"
#include "common/records.h"
#include "common/setting_encodings.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/app/driver_session.h"
#include "panel/app/globals.h"
#include "panel/app/mainform.h"
#include "panel/settings/registry_access.h"
#include "panel/settings/schema_values.h"
#include "platform/win32/win32.h"
#include "platform/winmsg/window_messages.h"

namespace kv::panel {
namespace {

using reg::setting;
using settings::RootKey;
using settings::TRegistry;

std::string str(const QString& s) {
    return s.toStdString();
}

// The serial ports the outside mouse driver may probe: the three the touch controller leaves.
const char* portSearchOrder(const std::string& addressText) {
    std::string lower;
    for (char c : addressText) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "3f8h" || lower == "03f8h") return "COM2 COM3 COM4";
    if (lower == "2f8h" || lower == "02f8h") return "COM1 COM3 COM4";
    if (lower == "3e8h" || lower == "03e8h") return "COM1 COM2 COM4";
    if (lower == "2e8h" || lower == "02e8h") return "COM1 COM2 COM3";
    return nullptr;
}

// The blank cursor path: the system folder (at most 255 characters) + "\Cursors\Blank.cur".
std::string blankCursorPath() {
    return win32::GetSystemDirectory().substr(0, 255) + "\\Cursors\\Blank.cur";
}

void reloadCursors() {
    win32::SystemParametersInfoA(win32::SPI_SETCURSORS, 0, nullptr, 0);
}

void hideArrow() {
    TRegistry reg;
    reg.setRootKey(RootKey::HKEY_CURRENT_USER);
    reg.OpenKey(reg::kCursorsKey, false);
    const std::string previous = reg.ValueExists(reg::kArrow) ? reg.ReadString(reg::kArrow) : std::string();
    const std::string blank = blankCursorPath();
    reg.WriteString(reg::kArrow, blank);
    reg.CloseKey();

    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(reg::kKorvalenKeyPanelSpelling, false);
    // Hidden already: "oldarrow" keeps the user's own cursor from the first hiding.
    if (previous != blank) settings::OldArrow.write(reg, previous);
    settings::HideCursor.write(reg, true);
    reg.CloseKey();
    reloadCursors();
}

void showArrow() {
    TRegistry reg;
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(reg::kKorvalenKeyPanelSpelling, false);
    settings::HideCursor.write(reg, false);
    const auto saved = settings::OldArrow.read(reg);
    reg.CloseKey();
    if (!saved) return;

    reg.setRootKey(RootKey::HKEY_CURRENT_USER);
    reg.OpenKey(reg::kCursorsKey, false);
    reg.WriteString(reg::kArrow, *saved);
    reg.CloseKey();
    // Only now that "Arrow" holds it again may the saved path go; a refused write keeps it.
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(reg::kKorvalenKeyPanelSpelling, false);
    settings::OldArrow.erase(reg);
    reg.CloseKey();
    reloadCursors();
}

// The outside mouse driver must leave the touch controller's port alone.
void keepMouseDriverOffPort(TRegistry& reg, const std::string& portText) {
    if (!reg.KeyExists(reg::kMouseWareKey)) return;
    reg.OpenKey(reg::kMouseWareKey, false);
    if (const char* order = portSearchOrder(portText)) reg.WriteString(reg::kPortSearchOrder, order);
    reg.CloseKey();
}

// Writes every setting of the window, each in its schema encoding; the Korvalen key stays open.
void storeSettings(TRegistry& reg, const TMainForm& f, const std::string& irqText,
                   const std::string& portText) {
    reg.OpenKey(reg::kKorvalenKey, false);
    const bool userDefine = f.cbUserDefine->isChecked();
    settings::IsComUserDef.write(reg, userDefine);
    settings::CfgCom.write(reg, str(f.ComboBox1->currentText()));
    settings::CfgIrq.write(reg, irqText);
    settings::CfgPort.write(reg, portText);
    settings::Port.write(reg, settings::portBytes(portText));
    settings::Irq.write(reg, settings::irqBytes(irqText));
    if (userDefine) {
        settings::UserIrq.write(reg, irqText);
        settings::UserPort.write(reg, portText);
    }
    settings::CtrlRightPanel.write(reg, f.cbRightClickButton->isChecked());
    settings::CtrlSound.write(reg, f.cbSound->isChecked());
    settings::CtrlLongBeep.write(reg, f.cbLongBeep->isChecked());
    settings::HideCursor.write(reg, f.cbHideCursor->isChecked());
    settings::IsCursorOffset.write(reg, f.cbCursorOffset->isChecked());
    settings::CursorOffsetDX.write(reg, std::to_string(CursorOffsetX));
    settings::CursorOffsetDY.write(reg, std::to_string(CursorOffsetY));
    settings::CfgDKSpeed.write(reg, settings::clickTimeOfTrackBar(f.TrackBar1->value()));
    settings::CfgDKArea.write(reg, settings::clickAreaOfTrackBar(f.TrackBar2->value()));
}

// A new port reaches the driver only at its next load, so a changed port (or a restart still
// pending) asks for one; "Restart" is read only when the texts are unchanged. False when the user
// declines: Apply stops there. The Korvalen key is open on entry and closed when declined.
bool restartForNewPort(TRegistry& reg, const TMainForm& f) {
    const bool restart =
        f.IRQ->text() != LoadedIrqText || f.PORT->text() != LoadedPortText || settings::Restart.get(reg);
    if (!restart) return true;
    const int answer = MessageBox(QStringLiteral("Because ComPort is newly setted\nSystem must reboot!"),
                                  QStringLiteral("Reboot"), MsgButtons::YesNo);
    if (answer != IDYES) {
        reg.CloseKey();
        return false;
    }
    settings::Restart.write(reg, false);
    reg.CloseKey();
    win32::ExitWindowsEx(win32::EWX_REBOOT, 0);
    return true;
}

// SideKey runs exactly while Right Click Button is checked.
void startOrStopSideKey(TRegistry& reg, bool rightClickButton, win32::HWND sideKey) {
    reg.OpenKey(reg::kKorvalenKey, false);
    if (rightClickButton && !sideKey) {
        // Without "InstallDir" the path is empty, so that the start fails.
        const auto installDir = settings::InstallDir.read(reg);
        const std::string program = installDir ? *installDir + "\\SideKey.exe" : std::string();
        win32::WinExec(program, win32::SW_SHOWNORMAL);  // a program that cannot start is ignored
    } else if (!rightClickButton && sideKey) {
        win32::PostMessageA(sideKey, WM_SIDEKEY_STOP, 0, 0);
    }
    reg.CloseKey();
}

// The sound options, as stored, to the driver.
void sendSoundOptions(TRegistry& reg, DriverSession& driver) {
    reg.OpenKey(reg::kKorvalenKey, false);
    const std::array<uint8_t, 4> sound{uint8_t(settings::CtrlSound.get(reg) ? 1 : 0), 0, 0, 0};
    driver.send(CTL_SET_SOUND, sound.data(), uint32_t(sound.size()));
    const std::array<uint8_t, 4> beepEvents{1, 0, 0, 0};  // at touch-down only
    driver.send(CTL_SET_BEEP_EVENTS, beepEvents.data(), uint32_t(beepEvents.size()));
    if (const auto on = settings::CtrlLongBeep.read(reg)) {
        const uint8_t longBeep = *on ? 1 : 0;
        driver.send(CTL_SET_LONG_BEEP, &longBeep, 1);
    }
    reg.CloseKey();
}

// The cursor offset to the driver, in the pointer's 0..65535 units.
void sendCursorOffset(DriverSession& driver, bool enabled) {
    const auto record = encodeCursorOffset(cursorOffsetFromPixels(
        enabled, CursorOffsetX, CursorOffsetY, win32::GetSystemMetrics(win32::SM_CXSCREEN),
        win32::GetSystemMetrics(win32::SM_CYSCREEN)));
    driver.send(CTL_SET_CURSOR_OFFSET, record.data(), uint32_t(record.size()));
}

}  // namespace

void TMainForm::btnOkClick() {
    if (IRQ->text().isEmpty() || PORT->text().isEmpty()) {
        ShowMessage(QStringLiteral("ComPort Setting is invalid !"));
        return;
    }
    const std::string irqText = str(IRQ->text());
    const std::string portText = str(PORT->text());

    TRegistry reg;
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    keepMouseDriverOffPort(reg, portText);
    storeSettings(reg, *this, irqText, portText);
    if (!restartForNewPort(reg, *this)) return;
    reg.CloseKey();

    // The outside programs are looked for, and the driver opened, once the settings are stored.
    const win32::HWND monitor = win32::FindWindowA(kMonitorClass, kMonitorCaption);
    const win32::HWND sideKey = win32::FindWindowA(kSideKeyClass, kSideKeyCaption);
    DriverSession driver;
    startOrStopSideKey(reg, cbRightClickButton->isChecked(), sideKey);
    if (driver.isOpen()) sendSoundOptions(reg, driver);
    if (cbHideCursor->isChecked())
        hideArrow();
    else
        showArrow();
    if (driver.isOpen()) sendCursorOffset(driver, cbCursorOffset->isChecked());
    if (monitor) win32::SendMessageA(monitor, WM_SETTINGS_CHANGED, 0, 0);  // it picks up the new settings

    driver.close();
    close();
    Terminate();
}

}  // namespace kv::panel
