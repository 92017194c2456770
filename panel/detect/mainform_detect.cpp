// The main window's Detect and Advance buttons.
#include "panel/app/globals.h"
#include "panel/app/mainform.h"
#include "panel/detect/advdetform.h"
#include "panel/detect/detect_procedure.h"

namespace kv::panel {

void TMainForm::btnDetectClick() {
    kv::detect::DetectControls controls;
    controls.owner = this;
    controls.btnDetect = btnDetect;
    controls.btnInitial = btnInitial;
    controls.szControllerType = szControllerType;
    controls.szFirmware = szFirmware;
    controls.szBaudRate = szBaudRate;
    controls.szStatus = szStatus;
    controls.ComboBox1 = ComboBox1;
    controls.IRQ = IRQ;
    controls.PORT = PORT;
    controls.cbUserDefine = cbUserDefine;

    // available and probe stay empty, so runDetect falls back to portAvailable and the modal exec.
    kv::detect::DetectCalls calls;
    calls.initial = [this] { btnInitialClick(); };
    calls.comboBoxChange = [this] { ComboBox1Change(); };
    // runDetect indexes this list by combo-box position, so it needs at least as many entries as
    // ComboBox1 has items.
    calls.irqs = &PortLists.Irqs;
    kv::detect::runDetect(controls, calls);
}

void TMainForm::btnAdvanceClick() {
    // Braces fill AdvDetTargets in field order. IRQ and PORT share a type, so swapping them would
    // still compile.
    kv::detect::TAdvDetForm form(this, {cbUserDefine, IRQ, PORT, ComboBox1});
    form.exec();
}

}  // namespace kv::panel
