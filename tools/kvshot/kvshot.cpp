// kvshot: pictures of the running system.
//   kvshot --windows DIR   the control panel's windows, drawn offscreen into DIR/*.png: each tab of
//                          the main window, the probe window (Detect, with a controller on COM1),
//                          the calibration window and the draw test; the right-click button
//                          (sidekey) and the monitor's status window (kvmonitor)
//   kvshot --screen FILE   what the X display ($DISPLAY) shows, e.g. the virtual display of
//                          scripts/run.sh --xvfb
// The windows are the real ones, on a fresh machine root of kvshot's own (never the user's): touchsim
// plays a 3509 on COM1 while the driver (kvd) is set to COM2, where nothing answers, so that Detect
// shows its probe window. The root goes when kvshot ends.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "panel/app/application.h"
#include "panel/app/design_scale.h"
#include "panel/app/mainform.h"
#include "panel/app/run_panel.h"
#include "panel/detect/detectform.h"
#include "panel/drawtest/drawform.h"
#include "tools/kvmonitor/monitor.h"
#include "tools/sidekey/sidekey_window.h"

// Fontconfig keeps caches for the life of the process; leak checking (sanitizer builds) skips them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

using namespace kv::panel;

bool save(QWidget& w, const QString& file) {
    const bool ok = w.grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

// Runs body on the modal window that open() shows, then closes that window.
void onModal(const std::function<void()>& open, const std::function<void(QWidget&)>& body, int afterMs) {
    QTimer::singleShot(afterMs, [body] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            body(*w);
            w->close();
        }
    });
    open();
}

// The root of the pictures: set up with kvreg, touchsim on COM1 and kvd, all beside kvshot.
class PictureRoot {
public:
    PictureRoot() = default;
    PictureRoot(const PictureRoot&) = delete;  // it owns the programs it started
    PictureRoot& operator=(const PictureRoot&) = delete;
    bool start() {
        if (!dir_.isValid()) return fail("cannot make a temporary folder");
        qputenv("KORVALEN_ROOT", dir_.path().toLocal8Bit());
        const QString root = dir_.path();
        if (!run(QStringLiteral("kvreg"), {QStringLiteral("install")}, {}))
            return fail("kvreg install failed");
        const QByteArray com2 =
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvalen]\n\"Cfg_COM\"=\"COM2\"\n\"Cfg_IRQ\"=\"3\"\n"
            "\"Cfg_Port\"=\"2F8H\"\n\"Port\"=hex:02,f8\n\"IRQ\"=hex:00,03\n";
        if (!run(QStringLiteral("kvreg"), {QStringLiteral("import"), QStringLiteral("-")}, com2))
            return fail("kvreg import failed");
        QFile::link(root + QStringLiteral("/no-such-device"), root + QStringLiteral("/dosdevices/com2"));
        touchsim_.start(
            program(QStringLiteral("touchsim")),
            {QStringLiteral("--model"), QStringLiteral("3509"), QStringLiteral("--firmware"),
             QStringLiteral("0131"), QStringLiteral("--link"), root + QStringLiteral("/dosdevices/com1")});
        if (!touchsim_.waitForReadyRead(10000)) return fail("touchsim did not start");
        kvd_.setProcessChannelMode(QProcess::MergedChannels);
        kvd_.start(program(QStringLiteral("kvd")), {QStringLiteral("--pointer"), QStringLiteral("none")});
        for (int i = 0; i < 200 && !kvd_.readAll().contains("\"kind\":\"ready\""); ++i)
            if (!kvd_.waitForReadyRead(100) && kvd_.state() != QProcess::Running)
                return fail("kvd did not start");
        return true;
    }
    ~PictureRoot() {
        for (QProcess* p : {&kvd_, &touchsim_}) {
            p->terminate();
            p->waitForFinished(5000);
        }
    }

private:
    static QString program(const QString& name) {
        return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    }
    static bool run(const QString& name, const QStringList& args, const QByteArray& input) {
        QProcess p;
        p.start(program(name), args);
        p.write(input);
        p.closeWriteChannel();
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    static bool fail(const char* what) {
        std::fprintf(stderr, "kvshot: %s\n", what);
        return false;
    }
    QTemporaryDir dir_;
    QProcess touchsim_;
    QProcess kvd_;
};

int shootWindows(QApplication& app, const QString& dir) {
    PictureRoot pictureRoot;
    if (!pictureRoot.start()) return 1;
    usePanelLook(app);  // as tapdesk
    setMessageResponder([](const ShownMessage& m) {
        std::printf("message box: %s\n", qPrintable(m.text));
        return int(IDNO);
    });
    QDir().mkpath(dir);
    int failures = 0;
    auto shot = [&](QWidget& w, const char* name) {
        failures += !save(w, dir + QLatin1Char('/') + QLatin1String(name));
    };

    TMainForm form;
    if (Terminated()) {
        std::fprintf(stderr,
                     "kvshot: the control panel ended at start-up (is the machine root installed?)\n");
        return 1;
    }
    form.createCalibForm();
    form.show();
    QApplication::processEvents();

    // Detect: the probe window of the first port, caught just before it closes with its answer.
    QPixmap probe;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* w = qobject_cast<kv::detect::TDetectForm*>(QApplication::activeModalWidget()))
            if (probe.isNull() || !w->IsFound()) probe = w->grab();
    });
    watch.start(100);
    form.btnDetect->click();
    watch.stop();
    if (probe.isNull()) {
        std::fprintf(stderr, "kvshot: Detect showed no probe window\n");
        ++failures;
    } else {
        const QString file = dir + QStringLiteral("/probe.png");
        failures += !probe.save(file);
        std::printf("wrote %s\n", qPrintable(file));
    }

    const char* tabs[] = {"tab-configure.png", "tab-calibrate.png", "tab-setting.png", "tab-draw.png",
                          "tab-about.png"};
    for (int i = 0; i < form.PageControl1->count() && i < 5; ++i) {
        form.PageControl1->setCurrentIndex(i);
        QApplication::processEvents();
        shot(form, tabs[i]);
    }

    onModal([&] { form.btnCalibrationClick(); }, [&](QWidget& w) { shot(w, "calibration.png"); }, 800);

    onModal([&] { form.btnDrawClick(); },
            [&](QWidget& w) {
                auto* draw = qobject_cast<TDrawForm*>(&w);
                if (draw) {
                    // A short stroke, as a touch would draw it.
                    draw->PaintBox1MouseDown(Qt::LeftButton, 200, 200);
                    for (int x = 200; x <= 420; x += 20) draw->PaintBox1MouseMove(x, 200 + (x - 200) / 2);
                    draw->PaintBox1MouseUp(Qt::LeftButton, 420, 310);
                }
                QApplication::processEvents();
                shot(w, "drawtest.png");
            },
            500);

    // The programs beside the control panel: the right-click button idle and armed, the monitor's
    // status window.
    {
        kv::sidekey::SideKeyWindow sideKey;
        sideKey.show();
        QApplication::processEvents();
        shot(sideKey, "sidekey.png");
        sideKey.button()->click();
        QApplication::processEvents();
        shot(sideKey, "sidekey-armed.png");
        kv::monitor::Monitor monitor(false);
        monitor.statusWindow().show();
        QApplication::processEvents();
        shot(monitor.statusWindow(), "kvmonitor.png");
    }
    return failures == 0 ? 0 : 1;
}

int shootScreen(const QString& file) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(file)) {
        std::fprintf(stderr, "kvshot: could not grab the screen into %s\n", qPrintable(file));
        return 1;
    }
    std::printf("wrote %s\n", qPrintable(file));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    kv::panel::useWholePixelScaling();  // as tapdesk
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--windows")) return shootWindows(app, args[2]);
    if (args.size() == 3 && args[1] == QLatin1String("--screen")) return shootScreen(args[2]);
    std::fprintf(stderr, "usage: kvshot --windows DIR | --screen FILE\n");
    return 2;
}
