// The Calibrate tab's buttons and the calibration window that lives for the whole run.
#include <QCheckBox>
#include <QSignalBlocker>

#include "panel/app/globals.h"
#include "panel/app/mainform.h"
#include "panel/calib/calibform.h"
#include "panel/calib/calibration_run.h"
#include "panel/calib/initial.h"

namespace kv::panel {

void TMainForm::createCalibForm() {
    CalibForm = new TCalibForm(this);
}

void TMainForm::btnCalibrationClick() {
    if (!runCalibration(*CalibForm)) return;
    // The new calibration is measured without the cursor offset, so the offset goes off.
    {
        const QSignalBlocker quiet(cbCursorOffset);
        cbCursorOffset->setChecked(false);
    }
    cbCursorOffsetClick();
    finishCalibration(cbCursorOffset->isChecked(), CursorOffsetX, CursorOffsetY);
}

void TMainForm::btnInitialClick() {
    runInitial(this, QuietInitial);
}

}  // namespace kv::panel
