// Calibration, Initial and the calibration window: placeholders until they land.
#include "app/mainform.h"

namespace kv::panel {

void TMainForm::btnCalibrationClick() {}

void TMainForm::btnInitialClick() {}

void TMainForm::createCalibForm() {}

}  // namespace kv::panel
