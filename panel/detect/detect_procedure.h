#pragma once
// Detect (the main window's Detect button): let the driver re-initialise the controller and show
// the stored result, or probe the serial ports one by one with the probe window.
#include <QString>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kv::panel {
class TStringList;
}

namespace kv::detect {

class TDetectForm;

// The main-window controls Detect reads and changes.
struct DetectControls {
    QWidget* owner = nullptr;  // owns the probe window
    QPushButton* btnDetect = nullptr;
    QPushButton* btnInitial = nullptr;  // enabled: the driver runs on the configured port
    QLabel* szControllerType = nullptr;
    QLabel* szFirmware = nullptr;
    QLabel* szBaudRate = nullptr;
    QLabel* szStatus = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* IRQ = nullptr;
    QLineEdit* PORT = nullptr;
    QCheckBox* cbUserDefine = nullptr;
};

// What Detect calls on the main window.
struct DetectCalls {
    std::function<void()> initial;                 // btnInitialClick; run with QuietInitial set
    std::function<void()> comboBoxChange;          // ComboBox1Change
    const kv::panel::TStringList* irqs = nullptr;  // PortLists.Irqs, indexed like the combo box
    // The availability test; portAvailable() unless a test replaces it.
    std::function<bool(const QString& portName)> available;
    // Shows the probe window for one port (after CommName is set); exec() unless replaced.
    std::function<void(TDetectForm& form)> probe;
};

// Runs Detect to its end. Settings-store errors escape (the controls keep what they show, but
// the Detect button gets its caption and enabled state back).
void runDetect(const DetectControls& controls, const DetectCalls& calls);

}  // namespace kv::detect
