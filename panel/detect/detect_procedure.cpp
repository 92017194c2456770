#include "panel/detect/detect_procedure.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "common/setting_encodings.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/app/globals.h"
#include "panel/app/vcl_controls.h"
#include "panel/app/vcl_lists.h"
#include "panel/detect/compatibility.h"
#include "panel/detect/detectform.h"
#include "panel/detect/port_availability.h"
#include "panel/settings/registry_access.h"
#include "panel/settings/schema_values.h"

namespace kv::detect {

using kv::settings::RootKey;
using kv::settings::TRegistry;

namespace {

const QString kUnKnown = QStringLiteral("UnKnown");

QString readText(TRegistry& reg, const kv::settings::Text& value) {
    return QString::fromStdString(value.get(reg));
}

// A label shows a stored text only when the value exists and is not empty.
void showIfPresent(TRegistry& reg, const kv::settings::Text& text, QLabel* label) {
    const QString value = readText(reg, text);
    if (!value.isEmpty()) label->setText(value);
}

// The Detect button is busy for the whole run and comes back however the run ends.
class BusyButton {
public:
    explicit BusyButton(QPushButton* b) : button_(b), hadFocus_(b->hasFocus()) {
        button_->setText(QStringLiteral("Detecting Device ..."));
        // A disabled button passes its focus on to the next one in the tab order, which may be
        // OK: a second Space would then apply and end the program. The window holds the focus
        // meanwhile (it takes no keys), and Detect gets it back at the end.
        if (hadFocus_) button_->window()->setFocus(Qt::OtherFocusReason);
        button_->setEnabled(false);
    }
    ~BusyButton() {
        button_->setText(QStringLiteral("&Detect"));
        button_->setEnabled(true);
        if (hadFocus_) button_->setFocus(Qt::OtherFocusReason);
    }
    BusyButton(const BusyButton&) = delete;
    BusyButton& operator=(const BusyButton&) = delete;

private:
    QPushButton* button_;
    bool hadFocus_;
};

// Initial in quiet mode; the flag must not outlive the call, or every later Initial would be quiet.
void runQuietInitial(const DetectCalls& calls) {
    struct Quiet {
        Quiet() { kv::panel::QuietInitial = true; }
        ~Quiet() { kv::panel::QuietInitial = false; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;
    } quiet;
    if (calls.initial) calls.initial();
}

bool driverReportsSuccess() {
    TRegistry reg;
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kv::reg::kKorvalenKey, false);
    const bool ok = readText(reg, kv::settings::VxdInit) == QLatin1String(kv::reg::kInitSuccess);
    reg.CloseKey();
    return ok;
}

void showStoredConfiguration(const DetectControls& c) {
    TRegistry reg;
    reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kv::reg::kKorvalenKey, false);
    {
        // Text set from code is no change by the user.
        QSignalBlocker block(c.ComboBox1);
        c.ComboBox1->setEditText(readText(reg, kv::settings::CfgCom));
    }
    c.IRQ->setText(readText(reg, kv::settings::CfgIrq));
    c.PORT->setText(readText(reg, kv::settings::CfgPort));

    c.cbUserDefine->setChecked(kv::settings::IsComUserDef.get(reg));
    const bool userDefined = c.cbUserDefine->isChecked();
    c.ComboBox1->setEnabled(!userDefined);
    c.IRQ->setEnabled(userDefined);
    c.PORT->setEnabled(userDefined);

    showIfPresent(reg, kv::settings::ChipType, c.szControllerType);
    // A pair shorter than two bytes reads with the missing byte as 0.
    if (const auto pair = kv::settings::Firmware.read(reg))
        c.szFirmware->setText(QString::fromStdString(kv::settings::firmwareText(*pair)));
    showIfPresent(reg, kv::settings::ChipBaudRate, c.szBaudRate);
    if (readText(reg, kv::settings::VxdInit) == QLatin1String(kv::reg::kInitSuccess))
        c.szStatus->setText(QStringLiteral("Loaded"));
    reg.CloseKey();
}

void probePorts(const DetectControls& c, const DetectCalls& calls, const QString& cfgIrq) {
    TDetectForm form(c.owner);
    for (int i = 0; i < c.ComboBox1->count(); ++i) {
        const QString name = c.ComboBox1->itemText(i);
        form.Comm1.setCommName(name);
        // The driver holds its port and every port sharing its IRQ: leave them alone.
        if ((*calls.irqs)[i] == cfgIrq && c.btnInitial->isEnabled()) continue;
        if (!name.startsWith(QLatin1String("COM"))) continue;
        const bool free = calls.available ? calls.available(name) : portAvailable(name);
        if (!free) continue;

        if (calls.probe)
            calls.probe(form);
        else
            form.exec();

        if (form.IsFound()) {
            c.ComboBox1->setEnabled(true);
            c.cbUserDefine->setChecked(false);
            c.IRQ->setEnabled(false);
            c.PORT->setEnabled(false);
            kv::panel::setItemIndex(c.ComboBox1, i);  // selecting by index is no change event
            c.szBaudRate->setText(QString::number(form.FoundBaud()));
            c.szControllerType->setText(form.FoundChip());
            c.szFirmware->setText(form.FoundFirmware());
            c.szStatus->setText(QStringLiteral("Found"));
            break;
        }
    }
}

}  // namespace

void runDetect(const DetectControls& c, const DetectCalls& calls) {
    BusyButton busy(c.btnDetect);
    c.szBaudRate->setText(kUnKnown);
    c.szStatus->setText(QStringLiteral("Not Found"));
    c.szControllerType->setText(kUnKnown);
    c.szFirmware->setText(kUnKnown);
    // Initial blocks the user interface while the driver initialises the controller (about
    // 1.5 s): the busy state is painted before, not after it.
    c.btnDetect->window()->repaint();
    const int selectedBefore = kv::panel::ItemIndex(c.ComboBox1);

    QString cfgIrq;
    QString supportChip;
    {
        TRegistry reg;
        reg.setRootKey(RootKey::HKEY_LOCAL_MACHINE);
        reg.OpenKey(kv::reg::kKorvalenKey, false);
        cfgIrq = readText(reg, kv::settings::CfgIrq);
        supportChip = readText(reg, kv::settings::SupportChip);
        reg.CloseKey();
    }

    bool driverPath = false;
    if (c.btnInitial->isEnabled()) {
        runQuietInitial(calls);
        driverPath = driverReportsSuccess();
    }

    if (driverPath)
        showStoredConfiguration(c);
    else
        probePorts(c, calls, cfgIrq);

    if (kv::panel::ItemIndex(c.ComboBox1) != selectedBefore && calls.comboBoxChange) calls.comboBoxChange();

    if (chipNeedsWarning(supportChip, c.szControllerType->text()))
        kv::panel::ShowMessage(QString::fromLatin1(kUnsupportedChipWarning));
}

}  // namespace kv::detect
