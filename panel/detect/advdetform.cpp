#include "panel/detect/advdetform.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTextDocument>

#include "common/messages.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/app/design_scale.h"
#include "panel/app/window_place.h"
#include "panel/detect/kvmouse_cfg.h"
#include "panel/detect/program_folder.h"
#include "panel/forms/ui_advdetform.h"
#include "panel/settings/registry_access.h"
#include "panel/settings/schema_values.h"
#include "platform/win32/win32.h"
#include "platform/winmsg/window_messages.h"
#include "probe/detect_timing.h"

namespace kv::detect {

namespace {
constexpr const char* kDetectProgram = "kvdetect.exe";
constexpr const char* kMainFormClass = "TMainForm";
constexpr const char* kMainFormCaption = "Korvalen Control Panel";

// Lets the user interface run (repaints, the blinking label) for ms milliseconds.
void pauseWithEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The hourglass for as long as the wait lasts.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
}  // namespace

TAdvDetForm::TAdvDetForm(QWidget* owner, AdvDetTargets targets)
    : QDialog(owner), ui_(std::make_unique<Ui::TAdvDetForm>()), targets_(targets) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    kv::panel::scaleDesignLayout(this, QSize(450, 328));
    ui_->Label1->setFont(kv::panel::designFont(this, 40));
    ui_->Memo1->setFont(kv::panel::designFont(this, 17));
    ui_->Memo1->document()->setDocumentMargin(0);  // a borderless memo: text from its very edge
    kv::panel::centreOnScreen(this);

    ui_->Button2->setFocus();
    connect(ui_->Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(ui_->Button1, &QPushButton::clicked, this,
            [this] { kv::panel::runGuarded([this] { Button1Click(); }); });

    Timer1.setInterval(detectTiming().warningBlinkMs);
    connect(&Timer1, &QTimer::timeout, this, &TAdvDetForm::Timer1Timer);
    Timer1.start();
}

TAdvDetForm::~TAdvDetForm() = default;

QLabel* TAdvDetForm::Label1() const {
    return ui_->Label1;
}
QPushButton* TAdvDetForm::Button1() const {
    return ui_->Button1;
}
QPushButton* TAdvDetForm::Button2() const {
    return ui_->Button2;
}

void TAdvDetForm::Timer1Timer() {
    ui_->Label1->setVisible(!ui_->Label1->isVisible());
}

void TAdvDetForm::Close() {
    QDialog::done(QDialog::Rejected);
}

void TAdvDetForm::reject() {
    Button2Click();
}

void TAdvDetForm::Button2Click() {
    Close();
}

bool TAdvDetForm::waitForResult(const std::filesystem::path& file) {
    WaitCursor hourglass;
    bool present = kvMouseResultPresent(file);
    for (int look = 0; look < kResultLooks && !present; ++look) {
        QCoreApplication::processEvents();
        pauseWithEvents(detectTiming().resultLookPauseMs);
        present = kvMouseResultPresent(file);
    }
    return present;
}

void TAdvDetForm::Button1Click() {
    // One run at a time: the wait below keeps handling input, and a second press would start
    // a second kvdetect.exe and ask for a restart twice.
    struct Busy {
        QPushButton* button;
        explicit Busy(QPushButton* b) : button(b) { button->setEnabled(false); }
        ~Busy() { button->setEnabled(true); }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
    } busy(ui_->Button1);

    // 1-3: start kvdetect.exe from the program's folder, with that folder current.
    const QString folder = programFolder();
    const std::filesystem::path hostFolder = programFolderOnHost();
    // A missing program is named (a start that fails otherwise is ignored): without it the
    // button would seem to do nothing.
    std::error_code ec;
    if (hostFolder.empty() || !std::filesystem::exists(hostFolder / kDetectProgram, ec)) {
        kv::panel::MessageBox(
            QString::fromLatin1(kNoDetectorText).arg(folder + QLatin1String(kDetectProgram)),
            QString::fromLatin1(kNoDetectorCaption), kv::panel::MsgButtons::Ok, kv::panel::MsgIcon::Warning);
        return;
    }
    QDir::setCurrent(QString::fromStdString(hostFolder.string()));
    const std::filesystem::path resultFile = hostFolder / kKvMouseCfgName;
    std::filesystem::remove(resultFile, ec);  // a result of an earlier run does not count
    const std::string commandLine = (folder + QLatin1String(kDetectProgram)).toStdString();
    if (kv::win32::WinExec(commandLine, kv::win32::SW_SHOWNORMAL) <= 31) return;

    // 4-5: wait for the result; none means the machine has to be restarted.
    std::optional<KvMouseResult> result;
    if (waitForResult(resultFile)) result = readKvMouseCfg(resultFile);
    if (!result) {
        const int answer =
            kv::panel::MessageBox(QString::fromLatin1(kNoResultText), QString::fromLatin1(kNoResultCaption),
                                  kv::panel::MsgButtons::YesNo);
        if (answer == kv::panel::IDYES) kv::win32::ExitWindowsEx(kv::win32::EWX_REBOOT, 0);
        Close();
        return;
    }

    // 7: the port found becomes the main window's user-defined port.
    targets_.cbUserDefine->setChecked(true);
    targets_.IRQ->setText(QString::number(result->irq));
    if (const auto port = portOfNumber(result->portNumber)) {
        targets_.PORT->setText(port->address);
        QSignalBlocker block(targets_.ComboBox1);  // text set from code is no user change
        targets_.ComboBox1->setEditText(port->name);
    }
    std::filesystem::remove(resultFile, ec);

    // 9-11: a restart is due; the main window applies the settings when it gets the message.
    kv::settings::TRegistry reg;
    reg.setRootKey(kv::settings::RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kv::reg::kKorvalenKey, false);
    kv::settings::Restart.write(reg, true);
    reg.CloseKey();
    if (const kv::win32::HWND main = kv::win32::FindWindowA(kMainFormClass, kMainFormCaption))
        kv::win32::PostMessageA(main, kv::WM_APPLY_SETTINGS, 0, 0);
    Close();
}

}  // namespace kv::detect
