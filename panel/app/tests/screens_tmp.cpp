/*
 * Builds the main window from a store that describes a loaded driver with sound and a cursor
 * offset, shows it, and prints the animated picture's loop count, frame count and state after
 * three seconds. It then selects each page of PageControl1 in turn and saves a grab of the window
 * per page under /tmp. Before the window opens, the registry file is copied to /tmp/kvmanual.
 */
#include <filesystem>
#include "app/tests/panel_fixture.h"
#include "common/value_names.h"
#include <QPixmap>
#include <QTest>
#include <QMovie>
#include <cstdio>
#include <QApplication>
namespace kv::panel::test {
TEST_F(PanelTest, Screens) {
    installDefaults();
    setText(reg::kVxdInit, "Success");
    setText(reg::kSupportChip, "3509");
    setText(reg::kChipType, "3509");
    setText(reg::kChipBaudRate, "19200");
    setBytes(reg::kFirmware, {0x10, 0x00});
    setFlag(reg::kCtrlSound, true);
    setFlag(reg::kIsCursorOffset, true);
    setText(reg::kCursorOffsetDX, "12");
    setText(reg::kCursorOffsetDY, "-8");
    // The style is set before the form is built, so every page is grabbed with the same look.
    QApplication::setStyle("Windows");
    std::filesystem::create_directories("/tmp/kvmanual");
    std::filesystem::copy_file(root.path() / "registry.db", "/tmp/kvmanual/registry.db", std::filesystem::copy_options::overwrite_existing);
    openMainForm();
    form().show();
    printf("loopCount %d frames %d\n", form().GIFImage1Movie()->loopCount(), form().GIFImage1Movie()->frameCount());
    QTest::qWait(3000);
    printf("state %d\n", int(form().GIFImage1Movie()->state()));
    // The 200 ms wait after each switch lets the page repaint before it is grabbed.
    for (int i = 0; i < form().PageControl1->count(); ++i) {
        form().PageControl1->setCurrentIndex(i);
        QTest::qWait(200);
        form().grab().save(QString("/tmp/panel_tab%1.png").arg(i));
    }
}
}
