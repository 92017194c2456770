// Cancel (Cancel button, Escape): undo what took effect before Apply - the double-click time and
// area, and a calibration made during this run - then end the program.
#include "app/application.h"
#include "app/driver_session.h"
#include "app/globals.h"
#include "app/mainform.h"
#include "calib/calibration_state.h"
#include "common/control_codes.h"
#include "common/value_names.h"
#include "platform/win32/win32.h"
#include "settings/registry_access.h"

#include <array>
#include <string>

namespace kv::panel {

void TMainForm::btnCancelClick() {
    // 1-2. The double-click time and area of start-up.
    win32::SetDoubleClickTime(win32::UINT(SavedClickTime));
    const auto area = win32::UINT(100 - SavedClickArea);
    win32::SystemParametersInfoA(win32::SPI_SETDOUBLECLKWIDTH, area, nullptr, win32::SPIF_UPDATEINIFILE);
    win32::SystemParametersInfoA(win32::SPI_SETDOUBLECLKHEIGHT, area, nullptr, win32::SPIF_UPDATEINIFILE);

    // 3. Did a calibration change the stored texts during this run?
    settings::TRegistry reg;
    reg.setRootKey(settings::RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(reg::kKorvalenKey, false);
    bool changed = false;
    for (size_t i = 0; i < kCalibTextNames.size() && !changed; ++i)
        changed = QString::fromStdString(reg.ReadString(kCalibTextNames[i])) != LoadedCalibText[i];

    if (changed) {
        // 4. Restore the store. A text that was missing at start-up (it reads as empty) is
        // missing again: an empty text would stand for a calibration byte of 0.
        std::array<uint8_t, 10> record{};  // X1 X2 Y1 Y2, the rest unused
        for (size_t i = 0; i < kCalibTextNames.size(); ++i) {
            if (LoadedCalibText[i].isEmpty())
                reg.DeleteValue(kCalibTextNames[i]);
            else
                reg.WriteString(kCalibTextNames[i], LoadedCalibText[i].toStdString());
        }
        for (size_t i = 0; i < kCalibPairNames.size(); ++i) {
            record[i] = calibrationByteOrDefault(LoadedCalibText[i].toStdString(), int(i));
            reg.WriteBytePair(kCalibPairNames[i], {0x00, record[i]});
        }
        reg.CloseKey();

        // 5. Restore the controller.
        DriverSession driver;
        driver.send(CTL_SET_CALIBRATION, record.data(), uint32_t(record.size()));
    }
    reg.CloseKey();

    // 6. Done: the program ends.
    close();
    Terminate();
}

}  // namespace kv::panel
