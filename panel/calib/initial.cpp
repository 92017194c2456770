/*
 * Re-initialises the controller. The stored calibration is read with the settings key created if
 * absent, then sent with the re-initialise request on a short-lived driver opening. Unless quiet,
 * the status value in the settings key then decides whether the error window appears.
 */
#include "panel/calib/initial.h"

#include <QString>

#include "common/control_codes.h"
#include "common/value_names.h"
#include "panel/app/application.h"
#include "panel/calib/calibration_state.h"
#include "panel/calib/driver_device.h"
#include "panel/calib/errorform.h"
#include "panel/settings/registry_access.h"
#include "panel/settings/schema_values.h"

namespace kv::panel {

void runInitial(QWidget* owner, bool quiet) {
    settings::TRegistry registry;
    registry.setRootKey(settings::RootKey::HKEY_LOCAL_MACHINE);
    CalibRequest request{};
    // true creates the key, so a fresh machine still gets the default bytes.
    registry.OpenKey(reg::kKorvalenKey, true);
    LoadStoredCalibration(registry, request.data());
    registry.CloseKey();

    {
        auto device = DriverDevice::open();
        if (!device) {
            ShowMessage(QString::fromLatin1(kDriverLoadFailedText));
            return;
        }
        // Returns after the driver's whole controller initialisation.
        device->request(CTL_REINITIALIZE, request.data(), uint32_t(request.size()), nullptr, 0);
    }

    if (!quiet) {
        registry.OpenKey(reg::kKorvalenKey, false);
        // Read only after the request, which returns once the whole initialisation is done.
        if (settings::VxdInit.get(registry) != reg::kInitSuccess) {
            TErrorForm errorForm(owner);
            // exec blocks until OK is pressed or the self-close timer ends it.
            errorForm.exec();
        }
        registry.CloseKey();
    }
}

}  // namespace kv::panel
