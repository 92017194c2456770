/*
 * Carries the Calibration button's steps that need no main-window controls. runCalibration
 * switches the controller to full scale through a short-lived driver opening, then shows the
 * shared window modally. finishCalibration runs only after a completed run: it writes the offset
 * switch, sends the offset record and tells the monitor. Each driver action opens and closes its
 * own DriverDevice, so no handle from here stays open while the modal window runs.
 */
#include "panel/calib/calibration_run.h"

#include "common/control_codes.h"
#include "common/messages.h"
#include "common/records.h"
#include "common/value_names.h"
#include "panel/calib/calibform.h"
#include "panel/calib/driver_device.h"
#include "panel/settings/registry_access.h"
#include "panel/settings/schema_values.h"
#include "platform/win32/win32.h"
#include "platform/winmsg/window_messages.h"

namespace kv::panel {

bool runCalibration(TCalibForm& form) {
    {
        auto device = DriverDevice::open();
        if (!device) return false;
        // The controller measures against the full scale while the targets are touched.
        device->request(CTL_DEFAULT_CALIBRATION, nullptr, 0, nullptr, 0);
    }
    form.ShowModal();
    // Cancelled is read only after ShowModal has returned; a cancelled or closed run gives false.
    return !form.Cancelled;
}

void finishCalibration(bool cursorOffsetOn, int cursorOffsetX, int cursorOffsetY) {
    {
        settings::TRegistry registry;
        registry.setRootKey(settings::RootKey::HKEY_LOCAL_MACHINE);
        // The switch is written before the driver is tried, so it is stored even when the driver
        // cannot be opened.
        registry.OpenKey(reg::kKorvalenKey, false);
        settings::IsCursorOffset.write(registry, cursorOffsetOn);
        registry.CloseKey();
    }
    if (auto device = DriverDevice::open()) {
        // The pixel values are converted against the current screen size even when the switch is
        // off; the tests send off, 5, -3 on 800x600 and expect 81*5 and 109*3.
        const CursorOffset offset = cursorOffsetFromPixels(cursorOffsetOn, cursorOffsetX, cursorOffsetY,
                                                           win32::GetSystemMetrics(win32::SM_CXSCREEN),
                                                           win32::GetSystemMetrics(win32::SM_CYSCREEN));
        const auto record = encodeCursorOffset(offset);
        device->request(CTL_SET_CURSOR_OFFSET, record.data(), uint32_t(record.size()), nullptr, 0);
    }
    // The monitor is told in every case, with or without the driver.
    notifyMonitor();
}

void notifyMonitor() {
    // FindWindowA matches both class and caption; with no such window nothing is sent and nothing
    // fails.
    if (win32::HWND monitor = win32::FindWindowA(kMonitorClass, kMonitorCaption))
        win32::SendMessageA(monitor, WM_SETTINGS_CHANGED, 0, 0);
}

}  // namespace kv::panel
