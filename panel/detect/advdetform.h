#pragma once
// TAdvDetForm: the warning window of advanced detection. Button1 runs the outside detection
// program kvdetect.exe, waits for its result file and takes the port it found into the main
// window as a user-defined port; Button2 (also Enter and Escape) just goes back.
#include <QDialog>
#include <QTimer>
#include <filesystem>
#include <memory>

namespace Ui {
class TAdvDetForm;
}
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kv::detect {

// The main-window controls that advanced detection writes.
struct AdvDetTargets {
    QCheckBox* cbUserDefine = nullptr;  // checking it runs the main window's click handler
    QLineEdit* IRQ = nullptr;
    QLineEdit* PORT = nullptr;
    QComboBox* ComboBox1 = nullptr;
};

inline constexpr const char* kNoResultText = "Can't find Korvalen\nSystem must reboot!";
inline constexpr const char* kNoResultCaption = "Reboot";
// When the folder holds no detection program (a root restored from a backup, say): %1 is the
// program's Windows path.
inline constexpr const char* kNoDetectorText =
    "The detection program %1 is missing.\nRun \"kvreg install\" to put it in place, then try again.";
inline constexpr const char* kNoDetectorCaption = "Advance Detect";
inline constexpr int kResultLooks = 200;  // pauses between looks; 201 looks in all

class TAdvDetForm : public QDialog {
    Q_OBJECT
public:
    TAdvDetForm(QWidget* owner, AdvDetTargets targets);
    ~TAdvDetForm() override;
    Q_DISABLE_COPY_MOVE(TAdvDetForm)

    QLabel* Label1() const;
    QPushButton* Button1() const;
    QPushButton* Button2() const;
    QTimer Timer1;

    void Timer1Timer();
    void Button2Click();
    // The detection run. Settings-store errors escape (the window then stays open).
    void Button1Click();

    // Escape presses Button2.
    void reject() override;

private:
    void Close();
    bool waitForResult(const std::filesystem::path& file);

    std::unique_ptr<Ui::TAdvDetForm> ui_;
    AdvDetTargets targets_;
};

}  // namespace kv::detect
