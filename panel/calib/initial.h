#pragma once
// Initial: the controller is initialised afresh with the stored calibration.
class QWidget;

namespace kv::panel {

inline constexpr const char* kDriverLoadFailedText = "Can't load driver correctly !\nSystem may need reboot.";

// Sends the stored calibration (defaults for missing values) with the re-initialise request.
// Without the driver a message box says so, quiet or not. Unless quiet, a "Vxd Init" other than
// "Success" afterwards shows the initial-error window owned by owner.
void runInitial(QWidget* owner, bool quiet);

}  // namespace kv::panel
