// Cancel (Cancel button, Escape): undo what took effect before Apply - the double-click time and
// area, and a calibration made during this run - then end the program.
#include <array>
#include <string>

#include "common/control_codes.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/app/driver_session.h"
#include "panel/app/globals.h"
#include "panel/app/mainform.h"
#include "panel/calib/calibration_state.h"
#include "panel/settings/registry_access.h"
#include "panel/settings/schema_values.h"
#include "platform/win32/win32.h"

namespace kv::panel {
namespace {

// Puts back the double-click time and area that start-up read.
void restoreDoubleClick() {
    win32::SetDoubleClickTime(win32::UINT(SavedClickTime));
    // The system's area is the trackbar's position.
    const auto area = win32::UINT(settings::trackBarOfClickArea(SavedClickArea));
    win32::SystemParametersInfoA(win32::SPI_SETDOUBLECLKWIDTH, area, nullptr, win32::SPIF_UPDATEINIFILE);
    win32::SystemParametersInfoA(win32::SPI_SETDOUBLECLKHEIGHT, area, nullptr, win32::SPIF_UPDATEINIFILE);
}

// Whether a calibration changed the stored texts during this run.
bool calibrationChangedSinceStart(settings::TRegistry& reg) {
    for (size_t i = 0; i < settings::kCalibTexts.size(); ++i)
        if (QString::fromStdString(settings::kCalibTexts[i].get(reg)) != LoadedCalibText[i]) return true;
    return false;
}

// Stores the calibration of start-up again, texts and byte pairs; returns the driver's record.
// A text that was missing at start-up (it reads as empty) is missing again: an empty text would
// stand for a calibration byte of 0.
std::array<uint8_t, 10> restoreStoredCalibration(settings::TRegistry& reg) {
    std::array<uint8_t, 10> record{};  // X1 X2 Y1 Y2, the rest unused
    for (size_t i = 0; i < settings::kCalibTexts.size(); ++i) {
        if (LoadedCalibText[i].isEmpty())
            settings::kCalibTexts[i].erase(reg);
        else
            settings::kCalibTexts[i].write(reg, LoadedCalibText[i].toStdString());
    }
    for (size_t i = 0; i < settings::kCalibPairs.size(); ++i) {
        record[i] = calibrationByteOrDefault(LoadedCalibText[i].toStdString(), int(i));
        const std::array<uint8_t, 2> pair{0x00, record[i]};
        settings::kCalibPairs[i].write(reg, pair);
    }
    return record;
}

}  // namespace

void TMainForm::btnCancelClick() {
    restoreDoubleClick();

    settings::TRegistry reg;
    reg.setRootKey(settings::RootKey::HKEY_LOCAL_MACHINE);
    reg.OpenKey(reg::kKorvalenKey, false);
    if (calibrationChangedSinceStart(reg)) {
        const auto record = restoreStoredCalibration(reg);
        reg.CloseKey();
        DriverSession driver;
        driver.send(CTL_SET_CALIBRATION, record.data(), uint32_t(record.size()));
    }
    reg.CloseKey();

    close();
    Terminate();
}

}  // namespace kv::panel
