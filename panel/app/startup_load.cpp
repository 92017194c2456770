// Start-up load: the main window's construction checks the installation and the driver version,
// records the Windows version for the driver, and fills the window and the process-wide state
// from the settings store. It writes nothing else and changes no system setting.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <cstdio>

#include "common/chips.h"
#include "common/com_ports.h"
#include "common/setting_encodings.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/app/design_scale.h"
#include "panel/app/globals.h"
#include "panel/app/mainform.h"
#include "panel/app/vcl_controls.h"
#include "panel/app/vcl_convert.h"
#include "panel/app/window_place.h"
#include "panel/settings/registry_access.h"
#include "panel/settings/schema_values.h"
#include "platform/win32/win32.h"

namespace kv::panel {

namespace {
using reg::setting;
using settings::RootKey;
using settings::TRegistry;

constexpr const char* kSupportedDriverPrefix = "3.1";
const QString kSupportedChipText = QStringLiteral(
    "QRC3306, QRC3507 and QRC3509 controller\n"
    "Korvalen KV-210, KV-230 and KV-250 serial touch-screen control boards");

// A missing, unreadable or unsafe machine root, or one without a registry, is no installation.
// Looking creates nothing; the reason goes to standard error, the window shows the usual message.
bool installationPresent() {
    try {
        registry::RegistryStore::openExisting(registry::RegistryStore::Open::ReadOnly);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tapdesk: %s\n", e.what());
        return false;
    }
}

QString text(TRegistry& reg, const settings::Text& value) {
    return QString::fromStdString(value.get(reg));
}

// A label shows a stored text only when the value exists and is not empty.
void showIfPresent(TRegistry& reg, const settings::Text& text, QLabel* label) {
    const auto value = text.read(reg);
    if (value && !value->empty()) label->setText(QString::fromStdString(*value));
}

void checkIfPresent(TRegistry& reg, const settings::Flag& flag, QCheckBox* box) {
    if (const auto on = flag.read(reg)) box->setChecked(*on);
}

// Which Windows runs, for the driver's next load.
void recordWindowsVersion(TRegistry& reg) {
    win32::OSVERSIONINFO version;
    win32::GetVersionEx(&version);
    settings::OsVersion.write(reg, settings::osVersionBytes(version.dwMinorVersion));
}

// The serial ports the installation listed, COM1 and COM2 when it listed none, into the Com box
// with nothing selected.
void loadPortLists(TRegistry& reg, QComboBox* combo) {
    combo->clear();
    combo->setEditText(QString());
    int n = 1;
    for (;; ++n) {
        const auto port = settings::readListedPort(reg, n);
        if (!port) break;
        PortLists.Names.Add(QStringLiteral("COM") + QString::number(n));
        PortLists.Irqs.Add(QString::fromStdString(port->irq));
        PortLists.Addresses.Add(QString::fromStdString(port->address));
    }
    if (n == 1) {
        for (const ComPort& port : {kComPorts[0], kComPorts[1]}) {
            PortLists.Names.Add(QLatin1String(port.name));
            PortLists.Irqs.Add(QString::number(port.irq));
            PortLists.Addresses.Add(QLatin1String(port.addressText));
        }
    }
    {
        const QSignalBlocker quiet(combo);
        combo->addItems(PortLists.Names.items());
    }
    setItemIndex(combo, -1);  // items given, nothing selected yet
}

// Hardware information and driver state on the Configure and About tabs.
void showHardwareInfo(TRegistry& reg, TMainForm& f, const QString& driverVersion) {
    showIfPresent(reg, settings::ChipBaudRate, f.szBaudRate);
    showIfPresent(reg, settings::ChipType, f.szControllerType);
    if (auto firmware = settings::Firmware.read(reg))
        f.szFirmware->setText(QString::fromStdString(settings::firmwareText(*firmware)));
    else
        f.szFirmware->setText(QStringLiteral("1000"));
    f.szDriverVersion->setText(driverVersion);
    if (text(reg, settings::VxdInit) == QLatin1String(reg::kInitSuccess))
        f.szStatus->setText(QStringLiteral("Loaded"));
    if (settings::SupportChip.read(reg) == std::string(kSupportedChip))
        f.szDSChip->setText(kSupportedChipText);
}

// Port selection: typed in by the user, or one of the listed ports. The fields it leaves are the
// ones Apply compares against.
void loadPortSelection(TRegistry& reg, TMainForm& f) {
    if (settings::IsComUserDef.get(reg)) {
        f.cbUserDefine->setChecked(true);
        f.ComboBox1->setEditText(text(reg, settings::CfgCom));
        f.IRQ->setText(text(reg, settings::UserIrq));
        f.PORT->setText(text(reg, settings::UserPort));
    } else {
        // Port names match ignoring case; the first match wins.
        const int index = f.ComboBox1->findText(text(reg, settings::CfgCom), Qt::MatchFixedString);
        if (index >= 0) {
            setItemIndex(f.ComboBox1, index);
            f.IRQ->setText(PortLists.Irqs[ItemIndex(f.ComboBox1)]);
            f.PORT->setText(PortLists.Addresses[ItemIndex(f.ComboBox1)]);
        } else {
            f.ComboBox1->setEditText(QString());
            f.IRQ->setText(QString());
            f.PORT->setText(QString());
        }
    }
    f.PORT->setEnabled(f.cbUserDefine->isChecked());
    f.IRQ->setEnabled(f.cbUserDefine->isChecked());
    LoadedIrqText = f.IRQ->text();
    LoadedPortText = f.PORT->text();
}

// Option boxes; a changed box runs its click handler.
void loadOptionBoxes(TRegistry& reg, TMainForm& f) {
    checkIfPresent(reg, settings::CtrlRightPanel, f.cbRightClickButton);
    checkIfPresent(reg, settings::CtrlLongBeep, f.cbLongBeep);
    checkIfPresent(reg, settings::CtrlSound, f.cbSound);
    f.cbLongBeep->setEnabled(f.cbSound->isChecked());
    checkIfPresent(reg, settings::HideCursor, f.cbHideCursor);
    checkIfPresent(reg, settings::IsCursorOffset, f.cbCursorOffset);
}

// Double-click time and area: shown, not pushed to the system.
void loadDoubleClick(TRegistry& reg, TMainForm& f) {
    SavedClickTime = settings::CfgDKSpeed.get(reg);
    setPositionQuietly(f.TrackBar1, settings::trackBarOfClickTime(SavedClickTime));
    SavedClickArea = settings::CfgDKArea.get(reg);
    setPositionQuietly(f.TrackBar2, settings::trackBarOfClickArea(SavedClickArea));
}

// Cursor test panel: reference picture centred, offset picture shifted from it.
void placeCursorPictures(TMainForm& f) {
    f.backcur->move((f.Panel2->width() - f.backcur->width()) / 2,
                    (f.Panel2->height() - f.backcur->height()) / 2);
    f.movecur->move(f.backcur->x() + CursorOffsetX, f.backcur->y() + CursorOffsetY);
}
}  // namespace

void TMainForm::startupLoad() {
    const auto notInstalled = [] {
        ShowMessage(QStringLiteral("Korvalen not installed correctly!"));
        Terminate(1);
    };
    if (!installationPresent()) return notInstalled();
    TRegistry reg;
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    // The installation creates the key; without it nothing here can work.
    if (!reg.OpenKey(reg::kKorvalenKey, false)) return notInstalled();
    recordWindowsVersion(reg);

    // Only a 3.1 driver speaks this panel's control codes.
    const QString driverVersion = QString::fromStdString(settings::VxdVersion.get(reg));
    if (driverVersion.left(3) != QLatin1String(kSupportedDriverPrefix)) {
        reg.CloseKey();
        ShowMessage(QStringLiteral("Program can't work with the driver on system\nDriver version : ") +
                    driverVersion);
        Terminate();
        return;
    }
    // A pending restart means the driver does not run on the configured port yet.
    if (settings::Restart.get(reg)) {
        btnInitial->setEnabled(false);
        btnCancel->setEnabled(false);
    }
    centreOnScreen(this);

    loadPortLists(reg, ComboBox1);
    showHardwareInfo(reg, *this, driverVersion);
    loadPortSelection(reg, *this);
    // Calibration needs a driver that initialised the controller.
    btnCalibration->setEnabled(false);
    if (text(reg, settings::VxdInit) == QLatin1String(reg::kInitSuccess)) btnCalibration->setEnabled(true);
    loadOptionBoxes(reg, *this);
    CursorOffsetX = StrToInt(QString::fromStdString(settings::CursorOffsetDX.get(reg)));
    CursorOffsetY = StrToInt(QString::fromStdString(settings::CursorOffsetDY.get(reg)));
    cbCursorOffsetClick();
    loadDoubleClick(reg, *this);
    placeCursorPictures(*this);
    // The calibration texts Cancel compares against.
    for (size_t i = 0; i < LoadedCalibText.size(); ++i)
        LoadedCalibText[i] = text(reg, settings::kCalibTexts[i]);
    reg.CloseKey();
}

}  // namespace kv::panel
